#pragma once
// Which desktop the program runs on: an X11 session, or a Wayland one (where X clients only
// reach Xwayland, and the screen and input go through the desktop's remote-desktop channel).
// Decided once, at start, from the environment the session gave the program; every back end
// asks here.
#include <string_view>

namespace telvix {

enum class SessaoGrafica { X11, Wayland };

// XDG_SESSION_TYPE says it when set to "wayland" or "x11"; otherwise a WAYLAND_DISPLAY means
// Wayland; otherwise X11.
SessaoGrafica escolher_sessao_grafica(std::string_view xdg_session_type,
                                      std::string_view wayland_display);

// The running session's kind, read from the environment on the first call.
SessaoGrafica sessao_grafica();

}  // namespace telvix
