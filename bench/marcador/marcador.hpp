#pragma once
// The benchmarks' marker: a window over the whole first monitor, grey, with one red 100x100
// square that jumps to where it is told. The same picture on an X11 display and on a Wayland
// desktop, so that both back ends are measured on the same change of the screen.
#include <cstdint>
#include <memory>
#include <string>

namespace telvix::bench {

constexpr std::uint32_t kFundo = 0x404040;     // grey, 0xRRGGBB
constexpr std::uint32_t kQuadrado = 0xff0000;  // red
constexpr int kLado = 100;

// When a painted picture reached the display, in microseconds since the epoch.
struct Pintura {
    std::int64_t confirmado_us = 0;   // the display server has taken the picture
    std::int64_t apresentado_us = 0;  // the picture was put on the monitor (0: not told)
};

class Marcador {
  public:
    virtual ~Marcador() = default;
    // The square at (x, y); returns once the display server has the new picture.
    virtual Pintura pintar(int x, int y) = 0;
};

std::unique_ptr<Marcador> abrir_marcador_x11(std::string& erro);
std::unique_ptr<Marcador> abrir_marcador_wayland(std::string& erro);

std::int64_t agora_us();  // CLOCK_REALTIME

}  // namespace telvix::bench
