#include <telvix/core/teclas_evdev.hpp>

#include <array>
#include <utility>

namespace telvix {

namespace {

// Extended (0xE0-prefixed) set-1 codes and their evdev key codes.
constexpr std::array<std::pair<std::uint8_t, std::uint16_t>, 29> kExtendidas{{
    {0x10, 165},  // previous track
    {0x19, 163},  // next track
    {0x1C, 96},   // keypad Enter
    {0x1D, 97},   // right Ctrl
    {0x20, 113},  // mute
    {0x21, 140},  // calculator
    {0x22, 164},  // play/pause
    {0x24, 166},  // stop
    {0x2E, 114},  // volume down
    {0x30, 115},  // volume up
    {0x32, 172},  // browser home
    {0x35, 98},   // keypad /
    {0x37, 99},   // Print Screen
    {0x38, 100},  // right Alt
    {0x45, 69},   // Num Lock (sent extended by some layouts)
    {0x46, 119},  // Ctrl+Break
    {0x47, 102},  // Home
    {0x48, 103},  // Up
    {0x49, 104},  // Page Up
    {0x4B, 105},  // Left
    {0x4D, 106},  // Right
    {0x4F, 107},  // End
    {0x50, 108},  // Down
    {0x51, 109},  // Page Down
    {0x52, 110},  // Insert
    {0x53, 111},  // Delete
    {0x5B, 125},  // left Windows
    {0x5C, 126},  // right Windows
    {0x5D, 127},  // menu
}};

}  // namespace

std::optional<std::uint16_t> scancode_para_evdev(std::uint16_t scancode, bool ext) {
    if (ext) {
        for (const auto& [sc, ev] : kExtendidas)
            if (sc == scancode)
                return ev;
        return std::nullopt;
    }
    // From Esc (0x01) to F12 (0x58) the evdev codes are the set-1 codes themselves; 0x54
    // (Alt+SysRq) and 0x55 carry no key of their own.
    if (scancode >= 0x01 && scancode <= 0x58 && scancode != 0x54 && scancode != 0x55)
        return scancode;
    switch (scancode) {
        case 0x59:
            return 117;  // keypad =
        case 0x70:
            return 93;  // katakana/hiragana
        case 0x73:
            return 89;  // ro
        case 0x79:
            return 92;  // henkan
        case 0x7B:
            return 94;  // muhenkan
        case 0x7D:
            return 124;  // yen
        default:
            return std::nullopt;
    }
}

std::optional<ScancodeSet1> evdev_para_scancode(std::uint16_t evdev) {
    for (const auto& [sc, ev] : kExtendidas)
        if (ev == evdev && sc != 0x45)  // Num Lock's own code is the plain one
            return ScancodeSet1{sc, true};
    for (std::uint16_t sc = 0x01; sc <= 0x7D; ++sc)
        if (scancode_para_evdev(sc, false) == evdev)
            return ScancodeSet1{sc, false};
    return std::nullopt;
}

}  // namespace telvix
