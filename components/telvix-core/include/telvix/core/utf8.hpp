#pragma once
// UTF-8 checks shared by the wire formats.
#include <cstddef>
#include <string>
#include <string_view>

namespace telvix {

// True when `s` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool utf8_valido(std::string_view s);

// The largest length <= `limite` at which `s` can be cut without splitting a character
// (counting from the start; `s` itself is taken as valid UTF-8).
std::size_t corte_utf8(std::string_view s, std::size_t limite);

// `s` with every ill-formed sequence replaced by U+FFFD (for names read from the file system).
std::string utf8_substituindo_invalidos(std::string_view s);

}  // namespace telvix
