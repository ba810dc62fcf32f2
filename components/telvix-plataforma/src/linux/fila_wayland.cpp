/*
 * Takes the compositor connection from Qt and sets up a separate event queue with its own registry
 * on it. The constructor waits for one round trip, during which each announced global is handed to
 * the callback. The connection stays Qt's and is never closed here.
 */
#include "fila_wayland.hpp"

#include <QtGui/qpa/qplatformnativeinterface.h>
#include <QGuiApplication>

namespace telvix::plataforma::linux_qt {

wl_surface* superficie_de(QWindow* janela) {
    auto* nativa = QGuiApplication::platformNativeInterface();
    return nativa && janela
               ? static_cast<wl_surface*>(nativa->nativeResourceForWindow("surface", janela))
               : nullptr;
}

FilaWayland::FilaWayland(Anuncio anunciado) : anunciado_(std::move(anunciado)) {
    auto* nativa = QGuiApplication::platformNativeInterface();
    if (!nativa)
        return;
    display_ = static_cast<wl_display*>(nativa->nativeResourceForIntegration("wl_display"));
    if (!display_)
        return;
    fila_ = wl_display_create_queue(display_);
    // The registry is created through a wrapper already assigned to the queue, so none of its
    // events can land on Qt's queue first. Objects bound from it inherit the queue.
    auto* envoltorio = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(envoltorio), fila_);
    registro_ = wl_display_get_registry(envoltorio);
    wl_proxy_wrapper_destroy(envoltorio);
    static const wl_registry_listener ouvinte{
        [](void* dados, wl_registry* r, std::uint32_t nome, const char* interface, std::uint32_t) {
            static_cast<FilaWayland*>(dados)->anunciado_(r, nome, interface);
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registro_, &ouvinte, this);
    wl_display_roundtrip_queue(display_, fila_);
}

FilaWayland::~FilaWayland() {
    // The registry goes before the queue it is attached to.
    if (registro_)
        wl_registry_destroy(registro_);
    if (fila_)
        wl_event_queue_destroy(fila_);
    if (display_)
        wl_display_flush(display_);
}

}  // namespace telvix::plataforma::linux_qt
