#pragma once
// The learned network ceiling: the highest quality level the network is known to carry,
// stored with the time it was learned. Host sessions start from it while it is recent.
#include <telvix/core/relogio.hpp>

#include <cstdint>
#include <optional>

namespace telvix::app {

// Stores `nivel` with the current time. Every failure is ignored.
void gravar_teto_rede(std::uint8_t nivel, const Relogio& relogio = RelogioReal::instancia());

// The stored level, when the file is valid and was written at most one day ago. A time of
// writing in the future counts as expired.
std::optional<std::uint8_t> ler_teto_rede(const Relogio& relogio = RelogioReal::instancia());

}  // namespace telvix::app
