#pragma once
// Services of other modules that set-up, the window code and the commands call. Each one is
// a thin adapter, so the callers stay the same while the module behind it grows.
#include "desktop/aplicacao.hpp"

#include <telvix/core/erro.hpp>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

// Hands one event to the telemetry sender; never waits. Dropped while telemetry is off.
void enviar_telemetria_app(std::string_view evento, nlohmann::json detalhes,
                           std::optional<std::string> sessao_id = std::nullopt);

// Start with the session: whether it is on, and switching it (the state afterwards).
bool autostart_ativo_app();
Resultado<bool> definir_autostart_app(bool ativo);

// Starts the machine's signalling task on the shared runtime, detached.
void iniciar_laco_agente(Aplicacao& app);

}  // namespace telvix::app
