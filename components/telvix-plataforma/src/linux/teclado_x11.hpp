#pragma once
// The shell's keyboard on X: key events of the shell's windows are read from the connection
// before Qt sees them, and the keyboard is held with an active grab for the shell's window that
// has the focus. An active grab wins over the passive grabs that the window manager and the
// desktop hold on the root window, so their shortcuts come to us; with owner events on, the
// keys still reach our window as usual. The grab goes as soon as that window loses the focus
// (a FocusOut while grabbed), and with the connection when the process ends.
#include "retencao_teclado.hpp"
#include "teclado_shell.hpp"

#include <QAbstractNativeEventFilter>

#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <memory>

namespace telvix::plataforma::linux_qt {

class TecladoX11 final : public TecladoShell, public QAbstractNativeEventFilter {
  public:
    // `nossa`: whether an X window is a top-level window of the shell.
    TecladoX11(xcb_connection_t* conexao, std::function<bool(xcb_window_t)> nossa);
    ~TecladoX11() override;
    TecladoX11(const TecladoX11&) = delete;
    TecladoX11& operator=(const TecladoX11&) = delete;

    void definir_filtro(std::function<bool(const TeclaShell&)> filtro) override {
        filtro_ = std::move(filtro);
    }
    void prender(bool prender) override { retencao_.prender(prender); }
    void soltar() override { retencao_.soltar(); }

    bool nativeEventFilter(const QByteArray& tipo, void* mensagem, qintptr* resultado) override;

  private:
    void ler_lados();
    TeclaShell tecla(const xcb_key_press_event_t& ev, bool down);

    xcb_connection_t* c_;
    std::function<bool(xcb_window_t)> nossa_;
    std::function<bool(const TeclaShell&)> filtro_;
    RetencaoTeclado retencao_;
    // Which side of each modifier is down, as the key events that reached us tell (read from
    // the display when the keyboard comes to us), in TeclaShell::lados order.
    LadosModificadores lados_;
};

}  // namespace telvix::plataforma::linux_qt
