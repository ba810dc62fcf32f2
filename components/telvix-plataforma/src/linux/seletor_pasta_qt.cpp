/*
 * Lets the user pick a folder in a Qt dialog centred on a point derived from the given rectangle.
 * The entry point may be called from any thread: it prepares the title and starting folder, then
 * runs the dialog on the application's thread and waits until the user is done. The result is a
 * path, an empty optional when the user cancels, or a failure.
 */
#include <telvix/plataforma/seletor_pasta.hpp>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMetaObject>
#include <QPoint>
#include <QString>
#include <QThread>

namespace telvix::plataforma {

namespace {

QString qtexto(std::string_view t) {
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

// UI thread: shows the dialog modally, centred on the given point.
ResultadoSeletor exibir(const QString& titulo, PontoTela centro, const QString& inicial) {
    QFileDialog dialogo(nullptr, titulo);
    dialogo.setObjectName("telvix-seletor-pasta");
    // Qt's own dialog: the system's ignores the button text and the placement.
    dialogo.setOption(QFileDialog::DontUseNativeDialog, true);
    dialogo.setOption(QFileDialog::ShowDirsOnly, true);
    dialogo.setFileMode(QFileDialog::Directory);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setLabelText(QFileDialog::Accept, qtexto(TEXTO_BOTAO_SELETOR));
    dialogo.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!inicial.isEmpty())
        dialogo.setDirectory(inicial);
    // The size must be settled before the corner is worked out from it: a centre at x 500 and a
    // width of 600 put the left edge at 200.
    dialogo.adjustSize();
    const QPoint canto(centro.x - dialogo.width() / 2, centro.y - dialogo.height() / 2);
    dialogo.move(canto);
    // Cancelling is a normal answer, an empty optional, and not a failure.
    if (dialogo.exec() != QDialog::Accepted)
        return std::optional<std::filesystem::path>{};
    const QStringList escolhidas = dialogo.selectedFiles();
    if (escolhidas.isEmpty())
        return falha("resultado: nenhuma pasta selecionada");
    // Back to the bytes the file system uses; the starting folder goes through the matching
    // decodeName on its way in.
    const QByteArray local = QFile::encodeName(escolhidas.first());
    if (local.isEmpty())
        return falha("caminho: caminho vazio");
    return std::optional<std::filesystem::path>{std::filesystem::path(local.toStdString())};
}

}  // namespace

ResultadoSeletor dialogo_selecionar_pasta(const std::string& titulo, const RetanguloTela& r,
                                          const std::optional<std::filesystem::path>& inicial) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return falha("seletor: interface gráfica indisponível");
    const QString t = qtexto(titulo);
    QString pasta_inicial;
    if (inicial) {
        const QString q = QFile::decodeName(QByteArray::fromStdString(inicial->string()));
        // A starting folder that is gone or is a file is dropped, and the dialog opens where Qt
        // chooses.
        if (QFileInfo(q).isDir())
            pasta_inicial = q;
    }
    const PontoTela centro = ponto_seletor_pasta(r);
    // On the UI thread the dialog runs directly: a blocking queued call to the thread's own queue
    // would wait for itself forever.
    if (QThread::currentThread() == app->thread())
        return exibir(t, centro, pasta_inicial);
    // This text is what the caller gets if the call never runs. The lambda may capture locals by
    // reference because the blocking call returns only after it has finished.
    ResultadoSeletor resultado = falha("seletor: a interface gráfica não atendeu");
    QMetaObject::invokeMethod(
        app, [&] { resultado = exibir(t, centro, pasta_inicial); }, Qt::BlockingQueuedConnection);
    return resultado;
}

}  // namespace telvix::plataforma
