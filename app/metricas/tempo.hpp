#pragma once
#include <telvix/core/relogio.hpp>

#include <chrono>
#include <cstdint>

namespace telvix::app {

// Whole seconds from `de` to `ate`; 0 when `ate` is not after `de` (a clock that went back).
inline std::uint64_t segundos_inteiros(Relogio::Instante de, Relogio::Instante ate) {
    if (ate <= de)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(ate - de).count());
}

}  // namespace telvix::app
