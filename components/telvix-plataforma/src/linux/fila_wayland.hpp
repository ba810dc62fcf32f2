#pragma once
// Objects of the shell's own on Qt's connection to the compositor, kept on an event queue of
// their own so that Qt's dispatching never meets them. The compositor's globals are offered
// once, while it is made, to whoever binds the ones it needs.
#include <wayland-client.h>

#include <QWindow>

#include <cstdint>
#include <functional>

namespace telvix::plataforma::linux_qt {

// The surface of a shown window of the shell, or null.
wl_surface* superficie_de(QWindow* janela);

class FilaWayland {
  public:
    // `anunciado(registro, nome, interface)` for each global, from within the constructor.
    using Anuncio = std::function<void(wl_registry*, std::uint32_t, const char*)>;
    explicit FilaWayland(Anuncio anunciado);
    ~FilaWayland();
    FilaWayland(const FilaWayland&) = delete;
    FilaWayland& operator=(const FilaWayland&) = delete;

    // Null when the shell does not run on Wayland.
    wl_display* display() const { return display_; }
    // Waits for the compositor's answers to what was sent on this queue.
    void ida_e_volta() {
        if (display_)
            wl_display_roundtrip_queue(display_, fila_);
    }
    // Drops the events that came on this queue.
    void descartar() {
        if (display_)
            wl_display_dispatch_queue_pending(display_, fila_);
    }
    void enviar() {
        if (display_)
            wl_display_flush(display_);
    }

  private:
    Anuncio anunciado_;
    wl_display* display_ = nullptr;
    wl_event_queue* fila_ = nullptr;
    wl_registry* registro_ = nullptr;
};

}  // namespace telvix::plataforma::linux_qt
