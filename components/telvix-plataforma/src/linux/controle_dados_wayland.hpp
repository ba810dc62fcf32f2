#pragma once
// The Wayland clipboard through the compositor's clipboard-manager interface (wlroots' data
// control): read, written and watched without a focused window or an input serial, which a
// plain Wayland client needs. It runs on a connection and a thread of its own
// ("clipboard-monitor"), which owns every Wayland object; other threads hand it their requests
// and wait for the answer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::plataforma::linux_qt {

class ControleDadosWayland {
  public:
    // How long a reader or writer waits for the clipboard's owner.
    static constexpr std::chrono::milliseconds PRAZO{1000};

    // Connects to the session's compositor (WAYLAND_DISPLAY). Nothing when there is none or
    // it offers no data control. `ao_mudar` runs on the clipboard's thread after each change
    // of the clipboard, `propria` true when the content is this object's last write.
    static std::unique_ptr<ControleDadosWayland> conectar(
        std::function<void(bool propria)> ao_mudar);
    ~ControleDadosWayland();
    ControleDadosWayland(const ControleDadosWayland&) = delete;
    ControleDadosWayland& operator=(const ControleDadosWayland&) = delete;

    // Any thread other than the clipboard's. The clipboard's text (UTF-8, at most
    // `limite_bytes`); the empty text when it holds no text; none when its owner did not
    // answer in time.
    std::optional<std::string> ler(std::size_t limite_bytes);
    // Any thread other than the clipboard's. True once the compositor made the text the
    // clipboard's content and no other client took it back at once.
    bool gravar(std::string_view texto);

    struct Interno;

  private:
    explicit ControleDadosWayland(std::unique_ptr<Interno> i);
    std::unique_ptr<Interno> i_;
};

}  // namespace telvix::plataforma::linux_qt
