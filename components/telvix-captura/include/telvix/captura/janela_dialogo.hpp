#pragma once
// The program's own window as the desktop names a dialog's parent window: "x11:XID" (hex) on an
// X session, "wayland:HANDLE" (the window exported through xdg-foreign) on a Wayland one, empty
// when there is none. The desktop's sharing dialog is opened over it, so that a click on the
// program's window never buries the dialog. Whoever owns the window sets the source once at
// start; it is asked each time a dialog is about to open, from any thread.
#include <telvix/core/celula_unica.hpp>

#include <functional>
#include <string>

namespace telvix::captura {

inline CelulaUnica<std::function<std::string()>> JANELA_PAI_DIALOGO;

// The current parent for the desktop's dialogs, or empty.
inline std::string janela_pai_dialogo() {
    const auto* f = JANELA_PAI_DIALOGO.obter();
    return f && *f ? (*f)() : std::string();
}

}  // namespace telvix::captura
