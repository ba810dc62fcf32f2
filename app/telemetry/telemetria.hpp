#pragma once
// The telemetry sender: every event becomes one POST of one JSON record to the server's
// telemetry endpoint, from a short task of its own. Fire and forget: no queue, no retry.
#include "telemetry/evento_telemetria.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

// Hands one event over and returns at once, from any thread; never fails towards the caller.
// Dropped when telemetry is off (CONFIG_TELEMETRIA unset).
void enviar_evento_telemetria(std::string_view evento,
                              std::optional<std::string> sessao_id = std::nullopt,
                              DetalhesTelemetria detalhes = {});

}  // namespace telvix::app
