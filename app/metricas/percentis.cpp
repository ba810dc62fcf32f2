/*
 * Computes percentiles by nearest rank on a sorted copy of the samples and writes them as flat
 * keys into a JSON object.
 */
#include "metricas/percentis.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace telvix::app {

std::optional<PercentisU32> percentis_metricas(std::span<const std::uint32_t> valores) {
    if (valores.empty())
        return std::nullopt;
    std::vector<std::uint32_t> ordenados(valores.begin(), valores.end());
    std::sort(ordenados.begin(), ordenados.end());
    const std::uint64_t n = ordenados.size();
    // Rounds the rank up in integers and turns it into an index: for n = 21, p95 gives (399 + 19)
    // / 20 = 20, so index 19. An empty list must have returned before, as n = 0 would wrap the
    // subtraction.
    const auto posicao = [n](std::uint64_t numerador, std::uint64_t divisor) {
        const std::uint64_t teto = (numerador + divisor - 1) / divisor;
        return std::min(teto, n) - 1;
    };
    return PercentisU32{ordenados[posicao(n, 2)], ordenados[posicao(19 * n, 20)], ordenados.back()};
}

void inserir_percentis(nlohmann::json& detalhes, std::string_view prefixo,
                       std::span<const std::uint32_t> valores) {
    const auto p = percentis_metricas(valores);
    if (!p)
        return;
    const std::string base(prefixo);
    detalhes[base + "_p50"] = p->p50;
    detalhes[base + "_p95"] = p->p95;
    detalhes[base + "_max"] = p->max;
}

}  // namespace telvix::app
