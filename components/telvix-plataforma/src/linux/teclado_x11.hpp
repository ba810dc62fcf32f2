#pragma once
// The shell's keyboard on X: every key event of the shell's windows passes the filter before
// Qt hands it to the page, and, while asked to, the keyboard is actively grabbed for the
// shell's window that has the focus. An active grab wins over the passive grabs that the
// window manager and the desktop hold on the root window, so their shortcuts come to us; with
// owner events on, the keys still reach our window as usual. The grab goes as soon as that
// window loses the focus (a FocusOut while grabbed), when switched off, when the page's
// renderer dies, and with the connection when the process ends. A watch of its own (see
// vigia_teclado_x11.hpp) lets it go when this thread stops answering and when the screen
// saver or locker starts.
#include "vigia_teclado_x11.hpp"

#include <telvix/plataforma/shell.hpp>

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

namespace telvix::plataforma::linux_qt {

class TecladoX11 final : public QAbstractNativeEventFilter {
  public:
    // `nossa`: whether an X window is a top-level window of the shell. Without an X
    // connection (another platform) nothing is filtered or grabbed.
    TecladoX11(xcb_connection_t* conexao, std::function<bool(xcb_window_t)> nossa);
    // How long the UI thread may stay silent while the keyboard is held.
    static constexpr std::chrono::milliseconds PRAZO_SEM_RESPOSTA{2000};
    ~TecladoX11() override;
    TecladoX11(const TecladoX11&) = delete;
    TecladoX11& operator=(const TecladoX11&) = delete;

    void definir_filtro(std::function<bool(const TeclaShell&)> filtro) {
        filtro_ = std::move(filtro);
    }
    void prender(bool prender);
    // Lets the keyboard go now (the shell is ending).
    void soltar();

    bool nativeEventFilter(const QByteArray& tipo, void* mensagem, qintptr* resultado) override;

  private:
    void avaliar();
    void tentar_de_novo();
    xcb_window_t janela_em_foco();
    void ler_lados();
    TeclaShell tecla(const xcb_key_press_event_t& ev, bool down);

    xcb_connection_t* c_;
    std::function<bool(xcb_window_t)> nossa_;
    std::function<bool(const TeclaShell&)> filtro_;
    bool querer_ = false;
    QTimer nova_tentativa_;
    // The signs of life given to the watch while the keyboard is held.
    QTimer pulso_;
    // Receives the watch's requests on this thread.
    QObject contexto_;
    std::unique_ptr<VigiaTecladoX11> vigia_;
    // Which side of each modifier is down, as the key events that reached us tell (read from
    // the display when the keyboard comes to us), in TeclaShell::lados order.
    std::array<bool, 6> lados_{};
};

}  // namespace telvix::plataforma::linux_qt
