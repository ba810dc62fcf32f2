#pragma once
// Dotted version numbers: lists of unsigned 64-bit integers compared element by element, the
// longer list winning a tie. A text that is not such a list is never newer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace telvix::app {

// The numbers of a dotted version ("1.6.03" gives 1, 6, 3); none when the text is not one:
// an empty piece, a lone or negative sign, any other character, or a number above 2^64-1.
std::optional<std::vector<std::uint64_t>> partes_versao(std::string_view texto);

// True when `a` is strictly greater than `b`; false when either is not a version.
bool versao_maior(std::string_view a, std::string_view b);

}  // namespace telvix::app
