/*
 * Turns one window of frame costs into a move of the ceiling kept in the caller's EstadoTetoSw.
 * The 95th percentile is weighed against 1000 / teto ms, and the slow, middle and fast branches
 * each update the run of fast windows and the memory of the last lowering. Since that state
 * carries over, successive windows must be passed with the same object.
 */
#include "pipeline/teto_sw.hpp"

#include <algorithm>
#include <limits>

namespace telvix::pipeline {

std::optional<MudancaTetoSw> avaliar_janela_teto_sw(EstadoTetoSw& e,
                                                    std::vector<std::uint32_t>& tempos_ms) {
    const std::size_t m = tempos_ms.size();
    if (m < 10) {
        tempos_ms.clear();
        return std::nullopt;
    }
    // Twenty costs give 19 * 95 / 100 = 18, which leaves out the slowest one.
    const std::size_t i = (m - 1) * 95 / 100;
    std::nth_element(tempos_ms.begin(), tempos_ms.begin() + static_cast<std::ptrdiff_t>(i),
                     tempos_ms.end());
    const std::uint64_t p95 = tempos_ms[i];
    tempos_ms.clear();

    if (e.janelas_desde_reducao < std::numeric_limits<std::uint32_t>::max())
        ++e.janelas_desde_reducao;
    const bool restrito = e.reduziu && e.janelas_desde_reducao < 24;
    const std::uint64_t orcamento = 1000 / std::max<std::uint32_t>(e.teto, 1);
    const auto mudar = [&](std::uint32_t novo) {
        e.teto = novo;
        return MudancaTetoSw{static_cast<std::uint32_t>(p95), novo};
    };

    if (p95 * 100 > 70 * orcamento) {
        e.janelas_rapidas = 0;
        if (e.teto < 9) {
            e.reduziu = restrito;
            return std::nullopt;
        }
        // teto is at least 9 here, so the unsigned subtraction cannot wrap: 17 gives 12, and 12
        // gives 7, which becomes 8.
        const std::uint32_t novo = e.teto - 5 < 9 ? 8 : e.teto - 5;
        e.teto_antes_reducao = e.teto;
        e.janelas_desde_reducao = 0;
        e.reduziu = true;
        return mudar(novo);
    }
    if (p95 * 100 >= 40 * orcamento) {
        e.janelas_rapidas = 0;
        e.reduziu = restrito;
        return std::nullopt;
    }
    if (++e.janelas_rapidas < 3) {
        e.reduziu = restrito;
        return std::nullopt;
    }
    e.janelas_rapidas = 0;
    const std::uint32_t candidato = std::min<std::uint32_t>(e.teto + 5, 30);
    if (restrito) {
        // After 17 fell to 12, the candidate 17 is not below teto_antes_reducao and is refused.
        if (candidato != e.teto && candidato < e.teto_antes_reducao)
            return mudar(candidato);
        return std::nullopt;
    }
    e.reduziu = false;
    if (candidato != e.teto)
        return mudar(candidato);
    return std::nullopt;
}

}  // namespace telvix::pipeline
