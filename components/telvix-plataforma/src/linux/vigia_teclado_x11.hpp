#pragma once
// The shell's hold on the keyboard, and what lets it go when the shell's own event loop cannot.
// The grab is taken and given back here, on the shell's X connection (XCB lets any thread use
// it). A thread of its own, with its own connection to the display, gives the keyboard back
//  - when the UI thread has not shown a sign of life for `prazo` while the keyboard is held: a
//    stalled loop would never see the focus move elsewhere, and the person at the machine
//    would be left without a keyboard;
//  - when the screen saver or the screen locker starts (the X screen saver turning on), so
//    that the locker can take the keyboard. While it is on, no grab is taken.
// After either, `reavaliar` is called on the watch thread (it must only hand the work to the
// UI thread): the UI thread then decides again whether to hold the keyboard.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace telvix::plataforma::linux_qt {

class VigiaTecladoX11 {
  public:
    VigiaTecladoX11(xcb_connection_t* shell, std::chrono::milliseconds prazo,
                    std::function<void()> reavaliar);
    ~VigiaTecladoX11();
    VigiaTecladoX11(const VigiaTecladoX11&) = delete;
    VigiaTecladoX11& operator=(const VigiaTecladoX11&) = delete;

    // UI thread. Takes (or renews) the active grab of the keyboard for `janela`; false when it
    // was refused (another program holds it, the window is not viewable) or the screen saver
    // is on. Counts as a sign of life.
    bool tomar(xcb_window_t janela);
    // Any thread. Gives the keyboard back when held.
    void soltar();
    // UI thread: a sign of life.
    void pulso();
    xcb_window_t preso() const { return preso_.load(); }
    bool protetor_ligado() const { return protetor_.load(); }

  private:
    void vigiar(std::stop_token parar);
    void soltar_travado(const char* motivo);
    void ler_protetor(xcb_connection_t* c, std::uint8_t primeiro_evento);

    xcb_connection_t* shell_;
    const std::chrono::milliseconds prazo_;
    std::function<void()> reavaliar_;
    std::mutex m_;
    std::atomic<xcb_window_t> preso_{XCB_NONE};
    std::atomic<bool> protetor_{false};
    std::atomic<std::chrono::steady_clock::rep> ultimo_pulso_{0};
    std::jthread thread_;
};

}  // namespace telvix::plataforma::linux_qt
