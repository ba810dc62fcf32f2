#pragma once
// The shell's hold on the keyboard, and what lets it go when the shell's own event loop cannot.
// The hold is taken and given back here, through the display's own means (MeioRetencao: an
// active grab on X, a shortcuts inhibitor on Wayland; both usable from any thread). A thread of
// its own gives the keyboard back
//  - when the UI thread has not shown a sign of life for `prazo` while the keyboard is held: a
//    stalled loop would never see the focus move elsewhere, and the person at the machine
//    would be left without a keyboard;
//  - on X, when the screen saver or the screen locker starts (the X screen saver turning on,
//    seen on a connection of its own), so that the locker can take the keyboard. While it is
//    on, nothing is held. A Wayland compositor's lock screen takes the keyboard by itself.
// After either, `reavaliar` is called on the watch thread (it must only hand the work to the
// UI thread): the UI thread then decides again whether to hold the keyboard.
#include <xcb/xcb.h>

#include <cstdint>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace telvix::plataforma::linux_qt {

// A window of the shell as the display knows it (an X window, a QWindow on Wayland); 0 is none.
using JanelaTeclado = std::uintptr_t;

// How the display lets one window have the whole keyboard. Called under the watch's lock only.
class MeioRetencao {
  public:
    virtual ~MeioRetencao() = default;
    // UI thread. The shell's window that has the keyboard focus now, or 0.
    virtual JanelaTeclado janela_em_foco() = 0;
    // UI thread. Takes (or renews) the keyboard for `janela`; false when refused.
    virtual bool tomar(JanelaTeclado janela) = 0;
    // Any thread. Gives back what tomar took.
    virtual void soltar() = 0;
};

class VigiaTeclado {
  public:
    // `x11`: the shell's X connection, whose display's screen saver is watched; null on Wayland.
    VigiaTeclado(MeioRetencao& meio, xcb_connection_t* x11, std::chrono::milliseconds prazo,
                 std::function<void()> reavaliar);
    ~VigiaTeclado();
    VigiaTeclado(const VigiaTeclado&) = delete;
    VigiaTeclado& operator=(const VigiaTeclado&) = delete;

    // UI thread. Takes (or renews) the keyboard for `janela`; false when it was refused
    // (another program holds it, the window is not viewable) or the screen saver is on.
    // Counts as a sign of life.
    bool tomar(JanelaTeclado janela);
    // Any thread. Gives the keyboard back when held.
    void soltar();
    // UI thread: a sign of life.
    void pulso();
    JanelaTeclado preso() const { return preso_.load(); }
    bool protetor_ligado() const { return protetor_.load(); }

  private:
    void vigiar(std::stop_token parar);
    void soltar_travado(const char* motivo);
    void ler_protetor(xcb_connection_t* c, std::uint8_t primeiro_evento);

    MeioRetencao& meio_;
    xcb_connection_t* x11_;
    const std::chrono::milliseconds prazo_;
    std::function<void()> reavaliar_;
    std::mutex m_;
    std::atomic<JanelaTeclado> preso_{0};
    std::atomic<bool> protetor_{false};
    std::atomic<std::chrono::steady_clock::rep> ultimo_pulso_{0};
    std::jthread thread_;
};

}  // namespace telvix::plataforma::linux_qt
