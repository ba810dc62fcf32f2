/*
 * Follows the key events of the held keyboards and reports the press that completes Ctrl+Alt+Del.
 * tratar() drops events other than XInput2 key presses and releases, then judges each press
 * against the set of held keys, which lasts from one call to the next.
 */
#include "atencao_segura_x11.hpp"

#include <telvix/core/teclas_evdev.hpp>

#include <xcb/xinput.h>

#include <algorithm>
#include <initializer_list>

namespace telvix::input::linux_x11 {

namespace {

constexpr std::uint32_t codigo_x(std::uint16_t evdev) {
    return std::uint32_t{evdev} + kDeslocamentoCodigoX;
}
constexpr std::uint32_t kCtrlE = codigo_x(29), kCtrlD = codigo_x(97), kAltE = codigo_x(56),
                        kAltD = codigo_x(100), kDel = codigo_x(111), kDelTeclado = codigo_x(83);

}  // namespace

bool TeclasAtencaoSegura::tratar(const xcb_generic_event_t& evento) {
    if ((evento.response_type & 0x7f) != XCB_GE_GENERIC)
        return false;
    const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(evento);
    if (ge.extension != opcode_ ||
        (ge.event_type != XCB_INPUT_KEY_PRESS && ge.event_type != XCB_INPUT_KEY_RELEASE))
        return false;
    const auto& k = reinterpret_cast<const xcb_input_key_press_event_t&>(evento);
    // The device is part of the entry, so releasing Ctrl on one keyboard leaves it held on
    // another.
    const std::pair chave{k.deviceid, k.detail};
    if (ge.event_type == XCB_INPUT_KEY_RELEASE) {
        presas_.erase(chave);
        return false;
    }
    // Matches on the key code alone, so Ctrl, Alt and Del may come from different keyboards.
    const auto alguma = [&](std::initializer_list<std::uint32_t> codigos) {
        return std::any_of(presas_.begin(), presas_.end(), [&](const auto& p) {
            return std::find(codigos.begin(), codigos.end(), p.second) != codigos.end();
        });
    };
    const bool completa = (k.detail == kDel || k.detail == kDelTeclado) &&
                          alguma({kCtrlE, kCtrlD}) && alguma({kAltE, kAltD});
    presas_.insert(chave);
    return completa;
}

}  // namespace telvix::input::linux_x11
