/*
 * Shows a modal message box by the first means that works: the QApplication already running, a
 * temporary one made for the box, or a line on stderr when no display opens. The same two probes
 * answer tela_disponivel and choose the path in mostrar_caixa_mensagem. With a running application
 * the caller blocks until the box is closed, whichever thread it calls from.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/caixa_mensagem.hpp>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace telvix::plataforma {

namespace {

QApplication* aplicacao_em_execucao() {
    // The cast gives null both when there is no application and when the instance is not a widget
    // application.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

bool display_x_abre() {
    auto plataforma = ler_variavel_ambiente("QT_QPA_PLATFORM");
    if (plataforma.tem_valor() &&
        (plataforma.valor.starts_with("offscreen") || plataforma.valor.starts_with("minimal")))
        return false;  // a box nobody can see would never close
    auto display = ler_variavel_ambiente("DISPLAY");
    if (!display.tem_valor() || display.valor.empty())
        return false;
    // Really connecting matters: a set DISPLAY may name a dead server, and constructing
    // QApplication without a reachable one aborts the process.
    Display* d = ::XOpenDisplay(display.valor.c_str());
    if (!d)
        return false;
    ::XCloseDisplay(d);
    return true;
}

QMessageBox::Icon icone_qt(IconeCaixa i) {
    switch (i) {
        case IconeCaixa::Erro:
            return QMessageBox::Critical;
        case IconeCaixa::Aviso:
            return QMessageBox::Warning;
        case IconeCaixa::Informacao:
            return QMessageBox::Information;
    }
    return QMessageBox::Information;
}

void exibir(const QString& titulo, const QString& texto, QMessageBox::Icon icone) {
    QMessageBox caixa(icone, titulo, texto, QMessageBox::Ok);
    caixa.exec();
}

}  // namespace

bool tela_disponivel() {
    return aplicacao_em_execucao() != nullptr || display_x_abre();
}

void mostrar_caixa_mensagem(std::string_view titulo, std::string_view texto, IconeCaixa icone) {
    const QString t = QString::fromUtf8(titulo.data(), static_cast<qsizetype>(titulo.size()));
    const QString m = QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
    const auto i = icone_qt(icone);
    if (QApplication* app = aplicacao_em_execucao()) {
        if (QThread::currentThread() == app->thread()) {
            exibir(t, m, i);
        } else {
            // Blocking keeps t, m and i alive for the by-reference capture. On the application's
            // own thread this connection type would deadlock, hence the test above.
            QMetaObject::invokeMethod(
                app, [&] { exibir(t, m, i); }, Qt::BlockingQueuedConnection);
        }
        return;
    }
    if (!display_x_abre()) {
        std::string linha = std::string(titulo) + ": " + std::string(texto) + "\n";
        std::fwrite(linha.data(), 1, linha.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // Before the shell exists: a temporary application just for the box.
    static int argc = 1;
    // QApplication keeps references to argc and argv, so they have static storage.
    static char nome[] = "telvix";
    static char* argv[] = {nome, nullptr};
    QApplication app(argc, argv);
    exibir(t, m, i);
}

}  // namespace telvix::plataforma
