#pragma once
// Reading JSON that arrives from outside: one value, only white space around it, nesting at
// most `profundidade_maxima` levels deep, no byte-order mark. Anything else gives nothing;
// no exception escapes.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace telvix {

inline constexpr std::size_t PROFUNDIDADE_JSON_PADRAO = 128;

std::optional<nlohmann::json> ler_json_limitado(
    std::string_view texto, std::size_t profundidade_maxima = PROFUNDIDADE_JSON_PADRAO);

}  // namespace telvix
