#pragma once
// The secure attention keys on X: Ctrl+Alt+Del (or Ctrl+Alt with the keypad's Del) pressed on a
// physical keyboard that the input lock holds. The lock's grabs still deliver the held devices'
// XInput2 key events to the lock's own connection; nothing else reaches it from them, so the
// person at the machine always has this way to take it back.
#include <xcb/xcb.h>

#include <cstdint>
#include <set>
#include <utility>

namespace telvix::input::linux_x11 {

class TeclasAtencaoSegura {
  public:
    // `opcode_xinput`: the XInput extension's major opcode on the connection.
    explicit TeclasAtencaoSegura(std::uint8_t opcode_xinput) : opcode_(opcode_xinput) {}

    // One event as the server delivered it. True when it completes the sequence: a Del press
    // while a Ctrl and an Alt are held. Other events only follow which keys are down.
    bool tratar(const xcb_generic_event_t& evento);

  private:
    std::uint8_t opcode_;
    std::set<std::pair<std::uint16_t, std::uint32_t>> presas_;  // (device, key code) held
};

}  // namespace telvix::input::linux_x11
