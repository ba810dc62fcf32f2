/*
 * Reads, writes and watches the clipboard through QClipboard. A write tags its data object with a
 * property; reading the tag back both confirms the write and tells the monitor whether a change
 * came from here. Reads and writes are tried a fixed number of times with a sleep in between,
 * which blocks the calling thread.
 */
#include "clipboard_qt.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

#include <chrono>
#include <thread>

namespace telvix::plataforma::linux_qt {

namespace {

QClipboard* clipboard() {
    return QGuiApplication::instance() ? QGuiApplication::clipboard() : nullptr;
}

// Dynamic property set on the data of every write of ours. The clipboard keeps the very
// object that was set for as long as this process owns it, so the property identifies our
// own write and nothing else.
constexpr const char* MARCA_ESCRITA_PROPRIA = "telvix_escrita_propria";

bool conteudo_escrito_aqui(QClipboard* cb) {
    // Ownership is tested first because asking for another process's content could mean waiting
    // for its owner, and that content cannot carry the tag.
    if (!cb->ownsClipboard())
        return false;
    const QMimeData* dados = cb->mimeData(QClipboard::Clipboard);
    return dados && dados->property(MARCA_ESCRITA_PROPRIA).toBool();
}

void pausa() {
    std::this_thread::sleep_for(std::chrono::milliseconds(PAUSA_TENTATIVA_CLIPBOARD_MS));
}

class MonitorQt final : public MonitorClipboard {
  public:
    MonitorQt(QClipboard* cb, std::function<void(bool)> ao_mudar) {
        // No context object is given, so the connection outlives this monitor unless the
        // destructor drops it. Changes of the mouse selection are ignored.
        conexao_ = QObject::connect(cb, &QClipboard::changed,
                                    [cb, f = std::move(ao_mudar)](QClipboard::Mode m) {
                                        if (m == QClipboard::Clipboard)
                                            f(conteudo_escrito_aqui(cb));
                                    });
    }
    ~MonitorQt() override { QObject::disconnect(conexao_); }

  private:
    QMetaObject::Connection conexao_;
};

}  // namespace

std::string cortar_texto_clipboard(const QString& lido, std::size_t limite_utf16) {
    QString texto = lido;
    auto nul = texto.indexOf(QChar(u'\0'));
    if (nul >= 0)
        texto.truncate(nul);
    // The limit counts UTF-16 units, not characters: with limit 3, "ab" followed by an emoji keeps
    // only the first half of the emoji's surrogate pair.
    if (static_cast<std::size_t>(texto.size()) > limite_utf16)
        texto.truncate(static_cast<qsizetype>(limite_utf16));
    return texto.toStdString();
}

bool qt_dono_do_clipboard() {
    auto* cb = clipboard();
    return cb && cb->ownsClipboard();
}

std::optional<std::string> ler_texto_qt(std::size_t limite_utf16) {
    auto* cb = clipboard();
    if (!cb)
        return std::nullopt;
    for (int tentativa = 1; tentativa <= TENTATIVAS_CLIPBOARD; ++tentativa) {
        const QMimeData* dados = cb->mimeData(QClipboard::Clipboard);
        if (dados) {
            // Empty text means the clipboard was reachable but held no text; nullopt means no data
            // could be had after the last attempt.
            if (!dados->hasText())
                return std::string();
            return cortar_texto_clipboard(dados->text(), limite_utf16);
        }
        if (tentativa < TENTATIVAS_CLIPBOARD)
            pausa();
    }
    return std::nullopt;
}

GravacaoClipboard gravar_texto_qt(std::string_view texto) {
    auto* cb = clipboard();
    if (!cb)
        return GravacaoClipboard::Indisponivel;
    // No window of ours has the focus: the compositor would drop the write unseen.
    if (QGuiApplication::platformName() == QLatin1String("wayland") &&
        !QGuiApplication::focusWindow())
        return GravacaoClipboard::Recusada;
    const auto q = QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
    for (int tentativa = 1; tentativa <= TENTATIVAS_CLIPBOARD; ++tentativa) {
        // Each attempt needs a fresh object, since the clipboard may already have deleted the
        // previous one.
        auto* dados = new QMimeData;  // owned by the clipboard from here on
        dados->setText(q);
        dados->setProperty(MARCA_ESCRITA_PROPRIA, true);
        cb->setMimeData(dados, QClipboard::Clipboard);
        // setMimeData reports nothing, so finding our tag on the current content is the proof that
        // the write took.
        if (conteudo_escrito_aqui(cb))
            return GravacaoClipboard::Gravada;
        if (tentativa < TENTATIVAS_CLIPBOARD)
            pausa();
    }
    return GravacaoClipboard::Ocupada;
}

std::unique_ptr<MonitorClipboard> monitorar_qt(std::function<void(bool)> ao_mudar) {
    auto* cb = clipboard();
    if (!cb)
        return nullptr;
    return std::make_unique<MonitorQt>(cb, std::move(ao_mudar));
}

}  // namespace telvix::plataforma::linux_qt
