/*
 * Feeds key events to a Wayland compositor over the virtual-keyboard protocol, with a local xkb
 * state beside it to work out the modifiers. conectar binds the globals, compiles the keymap,
 * uploads it through a memory file and returns the finished object, or null when one of its checks
 * fails. segurar_tecla then sends one press or release per call. Both work on Interno, which owns
 * the connection and the protocol and xkb objects.
 */
#include "teclado_virtual.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace telvix::teste {

// conectar fills this step by step and may return halfway, so a null member means "not reached
// yet" and the destructor tests each one.
struct TecladoVirtual::Interno {
    wl_display* d = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* gerente = nullptr;
    zwp_virtual_keyboard_v1* teclado = nullptr;
    xkb_context* ctx = nullptr;
    xkb_keymap* mapa = nullptr;
    xkb_state* estado = nullptr;

    ~Interno() {
        if (teclado)
            zwp_virtual_keyboard_v1_destroy(teclado);
        if (gerente)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(gerente));
        if (seat)
            wl_seat_destroy(seat);
        // The proxies have to be gone before the disconnect. The roundtrip sends their queued
        // destroy requests and waits for the compositor to handle them.
        if (d) {
            wl_display_roundtrip(d);
            wl_display_disconnect(d);
        }
        if (estado)
            xkb_state_unref(estado);
        if (mapa)
            xkb_keymap_unref(mapa);
        if (ctx)
            xkb_context_unref(ctx);
    }
};

TecladoVirtual::TecladoVirtual(std::unique_ptr<Interno> i) : i_(std::move(i)) {}
TecladoVirtual::~TecladoVirtual() = default;

std::unique_ptr<TecladoVirtual> TecladoVirtual::conectar() {
    auto i = std::make_unique<Interno>();
    i->d = wl_display_connect(nullptr);
    if (!i->d)
        return nullptr;
    // Static because libwayland keeps the pointer to the listener instead of copying it.
    static const wl_registry_listener ouvinte{
        [](void* dados, wl_registry* r, std::uint32_t nome, const char* interface, std::uint32_t) {
            auto* eu = static_cast<Interno*>(dados);
            if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
                eu->gerente = static_cast<zwp_virtual_keyboard_manager_v1*>(
                    wl_registry_bind(r, nome, &zwp_virtual_keyboard_manager_v1_interface, 1));
            else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !eu->seat)
                eu->seat = static_cast<wl_seat*>(wl_registry_bind(r, nome, &wl_seat_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    auto* registro = wl_display_get_registry(i->d);
    wl_registry_add_listener(registro, &ouvinte, i.get());
    // The compositor announces its existing globals before it answers this sync, so one roundtrip
    // is enough to fill gerente and seat.
    wl_display_roundtrip(i->d);
    wl_registry_destroy(registro);
    if (!i->gerente || !i->seat)
        return nullptr;

    i->ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names nomes{"evdev", "pc105", "us", "", ""};
    i->mapa =
        i->ctx ? xkb_keymap_new_from_names(i->ctx, &nomes, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!i->mapa)
        return nullptr;
    i->estado = xkb_state_new(i->mapa);
    // xkbcommon allocates this text with malloc, so it is copied and then released with free.
    char* texto = xkb_keymap_get_as_string(i->mapa, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::string mapa(texto);
    std::free(texto);
    const int fd = ::memfd_create("teclado-virtual", MFD_CLOEXEC);
    if (fd < 0 ||
        ::write(fd, mapa.c_str(), mapa.size() + 1) != static_cast<ssize_t>(mapa.size() + 1))
        return nullptr;
    i->teclado = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(i->gerente, i->seat);
    // The keymap goes first, since key codes mean nothing without it. The size includes the final
    // NUL, and libwayland duplicates the descriptor, so ours can be closed right away.
    zwp_virtual_keyboard_v1_keymap(i->teclado, XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                                   static_cast<std::uint32_t>(mapa.size() + 1));
    ::close(fd);
    if (wl_display_roundtrip(i->d) < 0)
        return nullptr;
    return std::unique_ptr<TecladoVirtual>(new TecladoVirtual(std::move(i)));
}

void TecladoVirtual::segurar_tecla(std::uint32_t evdev, bool desce) {
    const auto agora =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    // The protocol takes the kernel code, while xkb codes are 8 higher: A is 30 here and 38 in the
    // state update below.
    zwp_virtual_keyboard_v1_key(i_->teclado, agora, evdev, desce ? 1 : 0);
    // The compositor takes the modifiers from the keyboard, as a real one reports them.
    const auto mudou =
        xkb_state_update_key(i_->estado, evdev + 8, desce ? XKB_KEY_DOWN : XKB_KEY_UP);
    // Left Shift changes the effective modifiers and is reported; a plain letter changes none and
    // sends only its key event.
    if (mudou & XKB_STATE_MODS_EFFECTIVE)
        zwp_virtual_keyboard_v1_modifiers(
            i_->teclado, xkb_state_serialize_mods(i_->estado, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(i_->estado, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(i_->estado, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(i_->estado, XKB_STATE_LAYOUT_EFFECTIVE));
    wl_display_roundtrip(i_->d);
}

}  // namespace telvix::teste
