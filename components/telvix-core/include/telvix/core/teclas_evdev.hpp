#pragma once
// Set-1 scan codes, the keys' identity in the input protocol, and the Linux kernel's key codes
// (evdev), which X key codes follow at an offset of 8.
#include <cstdint>
#include <optional>

namespace telvix {

// X key codes are the kernel's key codes plus this.
inline constexpr std::uint16_t kDeslocamentoCodigoX = 8;

// Set-1 make code (without the 0xE0 prefix, marked by `ext`) to the kernel's evdev key code.
std::optional<std::uint16_t> scancode_para_evdev(std::uint16_t scancode, bool ext);

struct ScancodeSet1 {
    std::uint16_t scancode = 0;
    bool ext = false;
};
// The way back: the set-1 make code of an evdev key code.
std::optional<ScancodeSet1> evdev_para_scancode(std::uint16_t evdev);

}  // namespace telvix
