#pragma once
#include <cstdint>
#include <optional>

namespace telvix::input::linux_x11 {

// Set-1 make code (without the 0xE0 prefix, marked by `ext`) to the kernel's evdev key code.
std::optional<std::uint16_t> scancode_para_evdev(std::uint16_t scancode, bool ext);

}  // namespace telvix::input::linux_x11
