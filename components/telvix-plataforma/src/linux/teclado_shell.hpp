#pragma once
// The shell's keyboard, whatever the display: every key event of the shell's windows passes
// the filter before Qt hands it to the page, and, while asked to, the whole keyboard is held
// for the shell's window that has the focus (see retencao_teclado.hpp). One back end per
// display (teclado_x11, teclado_wayland), chosen once when the shell starts.
#include <telvix/plataforma/shell.hpp>

#include <functional>

namespace telvix::plataforma::linux_qt {

class TecladoShell {
  public:
    virtual ~TecladoShell() = default;
    // UI thread.
    virtual void definir_filtro(std::function<bool(const TeclaShell&)> filtro) = 0;
    virtual void prender(bool prender) = 0;
    // Lets the keyboard go now (the shell is ending).
    virtual void soltar() = 0;
};

}  // namespace telvix::plataforma::linux_qt
