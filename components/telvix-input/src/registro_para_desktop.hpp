#pragma once
// What every back end of the injection sink does the same way, whatever the desktop: the pixel
// an absolute position falls on, the box around the monitors, the button a mouse record
// presses or lets go, and the wheel clicks a wheel delta makes. Each back end then speaks its
// desktop's own codes.
#include <telvix/input/injetor.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace telvix::input {

// The pixel a position 0..65535 falls on along a side `tamanho` pixels long from `origem`:
// 0 the first pixel, 65535 the last (a side shorter than 3 pixels counts as 2).
std::int32_t pixel_absoluto(std::int32_t n, std::int32_t origem, std::int32_t tamanho);

// The box around the monitors; nothing without monitors.
std::optional<DesktopVirtual> caixa_dos_monitores(std::span<const RetanguloMonitor> monitores);

enum class Botao : std::uint8_t { esquerdo, direito, meio, x1, x2 };
inline constexpr std::size_t kBotoes = 5;

struct AcaoBotao {
    Botao botao;
    bool desce;
    friend bool operator==(const AcaoBotao&, const AcaoBotao&) = default;
};

// The button a mouse record presses or lets go (its first button flag in the order left,
// right, middle, X); nothing when it has no button flag.
std::optional<AcaoBotao> acao_botao(const EventoMouse& e);

// Wheel deltas (120 a click) made whole clicks, the remainder kept for the next delta.
class CliquesRoda {
  public:
    // The whole clicks of `delta` and what was left before, with the sign of the deltas.
    std::int32_t somar(std::int32_t delta);

  private:
    std::int32_t resto_ = 0;
};

}  // namespace telvix::input
