// The clipboard's back end, chosen once per process on first use: the compositor's data
// control on a Wayland desktop that has it, Qt's clipboard everywhere else. Content that Qt
// itself owns (a write made through Qt, a copy in a page of this process) is read through Qt:
// its owner is this very thread, which could not answer a request through the compositor
// while it waits for that answer.
#include "clipboard_qt.hpp"
#include "controle_dados_wayland.hpp"

#include <QGuiApplication>
#include <QPointer>

#include <mutex>

namespace telvix::plataforma {

namespace {

using linux_qt::ControleDadosWayland;

// The process's data-control connection and whoever watches it.
struct ClipboardWayland {
    std::unique_ptr<ControleDadosWayland> controle;
    std::mutex m;
    std::function<void(bool)> ao_mudar;  // UI thread
};

// Made on the first use, on the UI thread; none where Qt is the back end. Lives as long as
// the process.
ClipboardWayland* wayland() {
    static ClipboardWayland* unico = []() -> ClipboardWayland* {
        if (QGuiApplication::platformName() != QLatin1String("wayland"))
            return nullptr;
        auto* c = new ClipboardWayland;
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        c->controle = ControleDadosWayland::conectar([c, app](bool propria) {
            // from the clipboard's thread to the UI thread
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app.data(),
                [c, propria] {
                    std::function<void(bool)> f;
                    {
                        std::lock_guard g(c->m);
                        f = c->ao_mudar;
                    }
                    if (f)
                        f(propria);
                },
                Qt::QueuedConnection);
        });
        if (!c->controle) {
            delete c;
            return nullptr;
        }
        return c;
    }();
    return unico;
}

class MonitorWayland final : public MonitorClipboard {
  public:
    MonitorWayland(ClipboardWayland& c, std::function<void(bool)> ao_mudar) : c_(c) {
        std::lock_guard g(c_.m);
        c_.ao_mudar = std::move(ao_mudar);
    }
    ~MonitorWayland() override {
        std::lock_guard g(c_.m);
        c_.ao_mudar = nullptr;
    }

  private:
    ClipboardWayland& c_;
};

}  // namespace

std::optional<std::string> ler_texto_clipboard_ui(std::size_t limite_utf16) {
    auto* w = wayland();
    if (!w || linux_qt::qt_dono_do_clipboard())
        return linux_qt::ler_texto_qt(limite_utf16);
    // UTF-8 takes at most 3 bytes per UTF-16 unit.
    auto bruto = w->controle->ler(limite_utf16 * 3);
    if (!bruto)
        return std::nullopt;
    return linux_qt::cortar_texto_clipboard(
        QString::fromUtf8(bruto->data(), static_cast<qsizetype>(bruto->size())), limite_utf16);
}

GravacaoClipboard gravar_texto_clipboard_ui(std::string_view texto) {
    auto* w = wayland();
    if (!w)
        return linux_qt::gravar_texto_qt(texto);
    return w->controle->gravar(texto) ? GravacaoClipboard::Gravada : GravacaoClipboard::Recusada;
}

std::unique_ptr<MonitorClipboard> monitorar_clipboard(std::function<void(bool)> ao_mudar) {
    auto* w = wayland();
    if (!w)
        return linux_qt::monitorar_qt(std::move(ao_mudar));
    return std::make_unique<MonitorWayland>(*w, std::move(ao_mudar));
}

}  // namespace telvix::plataforma
