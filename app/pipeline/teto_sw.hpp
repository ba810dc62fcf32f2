#pragma once
// The frame-rate ceiling of the software encoder path: every 5 s window the 95th percentile of
// the per-frame cost is weighed against the frame budget. Over 70 % lowers the ceiling by 5
// (to no less than 8); three windows in a row under 40 % raise it by 5 (to at most 30). For 24
// evaluated windows after a lowering, a raise may not reach the value that was too slow.
#include <cstdint>
#include <optional>
#include <vector>

namespace telvix::pipeline {

struct EstadoTetoSw {
    std::uint32_t teto = 12;
    std::uint32_t janelas_desde_reducao = 0;  // saturating
    bool reduziu = false;
    std::uint32_t janelas_rapidas = 0;  // 0..2
    std::uint32_t teto_antes_reducao = 0;
};

struct MudancaTetoSw {
    std::uint32_t p95_ms = 0;
    std::uint32_t novo = 0;
    friend bool operator==(const MudancaTetoSw&, const MudancaTetoSw&) = default;
};

// Evaluates one window's costs (ms per frame) and empties the list. A window with fewer than
// 10 measurements changes nothing. Gives the new ceiling, already in `e.teto`, when it moved.
std::optional<MudancaTetoSw> avaliar_janela_teto_sw(EstadoTetoSw& e,
                                                    std::vector<std::uint32_t>& tempos_ms);

}  // namespace telvix::pipeline
