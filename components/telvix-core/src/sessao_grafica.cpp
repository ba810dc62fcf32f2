#include <telvix/core/sessao_grafica.hpp>

#include <cstdlib>

namespace telvix {

SessaoGrafica escolher_sessao_grafica(std::string_view xdg_session_type,
                                      std::string_view wayland_display) {
    if (xdg_session_type == "wayland")
        return SessaoGrafica::Wayland;
    if (xdg_session_type == "x11")
        return SessaoGrafica::X11;
    return wayland_display.empty() ? SessaoGrafica::X11 : SessaoGrafica::Wayland;
}

SessaoGrafica sessao_grafica() {
    static const SessaoGrafica s = [] {
        const char* tipo = std::getenv("XDG_SESSION_TYPE");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        return escolher_sessao_grafica(tipo ? tipo : "", wayland ? wayland : "");
    }();
    return s;
}

}  // namespace telvix
