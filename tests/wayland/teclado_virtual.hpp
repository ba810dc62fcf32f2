#pragma once
// A keyboard plugged into a wlroots desktop (sway) for the tests: the person's keys, by the
// kernel's key codes, with the standard US keymap, as a real keyboard would send them. One
// device for the whole test: short-lived ones lose events.
#include <cstdint>
#include <memory>

namespace telvix::teste {

class TecladoVirtual {
  public:
    // Nothing when the compositor offers no virtual keyboard.
    static std::unique_ptr<TecladoVirtual> conectar();
    ~TecladoVirtual();
    void segurar_tecla(std::uint32_t evdev, bool desce);
    void tecla(std::uint32_t evdev) {
        segurar_tecla(evdev, true);
        segurar_tecla(evdev, false);
    }

    struct Interno;

  private:
    explicit TecladoVirtual(std::unique_ptr<Interno> i);
    std::unique_ptr<Interno> i_;
};

}  // namespace telvix::teste
