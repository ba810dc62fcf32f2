#pragma once
// Percentiles of the periodic session metrics.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace telvix::app {

struct PercentisU32 {
    std::uint32_t p50 = 0;
    std::uint32_t p95 = 0;
    std::uint32_t max = 0;
    friend bool operator==(const PercentisU32&, const PercentisU32&) = default;
};

// With n values sorted ascending: p50 at position ceil(n/2), p95 at ceil(19n/20), max the last
// (positions from 1). None for an empty list; the values are left unchanged.
std::optional<PercentisU32> percentis_metricas(std::span<const std::uint32_t> valores);

// Adds "<prefixo>_p50", "<prefixo>_p95" and "<prefixo>_max" to a telemetry details object,
// replacing keys of the same name. Adds nothing for an empty list.
void inserir_percentis(nlohmann::json& detalhes, std::string_view prefixo,
                       std::span<const std::uint32_t> valores);

}  // namespace telvix::app
