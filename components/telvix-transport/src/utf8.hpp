#pragma once
#include <cstdint>
#include <span>

namespace telvix::transport {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool utf8_valido(std::span<const std::uint8_t> dados);

}  // namespace telvix::transport
