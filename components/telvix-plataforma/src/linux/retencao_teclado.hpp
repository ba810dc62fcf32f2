#pragma once
// Whether the shell holds the whole keyboard, decided in one place for every display: while
// asked to (system-key capture on) and a window of the shell has the keyboard focus, that
// window has the keyboard, so the desktop's and the window manager's shortcuts come to it. It
// is given back when that window loses the focus, when switched off, when the page's renderer
// dies (the shell switches it off), when the UI thread stalls and when the screen saver starts
// (the watch, see vigia_teclado.hpp). The display's own way of holding it is a MeioRetencao.
#include "vigia_teclado.hpp"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace telvix::plataforma::linux_qt {

class RetencaoTeclado {
  public:
    // How long the UI thread may stay silent while the keyboard is held.
    static constexpr std::chrono::milliseconds PRAZO_SEM_RESPOSTA{2000};

    // `ao_tomar`: called on the UI thread when the keyboard has just come to a window (it was
    // not held for it before).
    RetencaoTeclado(std::unique_ptr<MeioRetencao> meio, xcb_connection_t* x11,
                    std::function<void()> ao_tomar = {});
    ~RetencaoTeclado();
    RetencaoTeclado(const RetencaoTeclado&) = delete;
    RetencaoTeclado& operator=(const RetencaoTeclado&) = delete;

    // UI thread.
    void prender(bool prender);
    bool querido() const { return querer_; }
    // Lets the keyboard go now (the shell is ending, the window lost the focus).
    void soltar();
    // Decides again soon: the focus moved, or a hold was refused.
    void tentar_de_novo();
    JanelaTeclado preso() const { return vigia_ ? vigia_->preso() : 0; }

  private:
    void avaliar();

    std::unique_ptr<MeioRetencao> meio_;
    std::function<void()> ao_tomar_;
    bool querer_ = false;
    QTimer nova_tentativa_;
    // The signs of life given to the watch while the keyboard is held.
    QTimer pulso_;
    // Receives the watch's requests on this thread.
    QObject contexto_;
    std::unique_ptr<VigiaTeclado> vigia_;
};

}  // namespace telvix::plataforma::linux_qt
