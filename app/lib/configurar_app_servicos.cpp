#include "lib/configurar_app_servicos.hpp"

#include "lib/autostart.hpp"
#include "telemetry/telemetria.hpp"

namespace telvix::app {

void enviar_telemetria_app(std::string_view evento, nlohmann::json detalhes,
                           std::optional<std::string> sessao_id) {
    DetalhesTelemetria d;
    if (detalhes.is_object())
        d = detalhes.get<DetalhesTelemetria>();
    enviar_evento_telemetria(evento, std::move(sessao_id), std::move(d));
}

bool autostart_ativo_app() {
    return autostart_ativo();
}

Resultado<bool> definir_autostart_app(bool ativo) {
    return definir_autostart(ativo);
}

// The signalling client is not part of this build yet: no task is started.
void iniciar_laco_agente(Aplicacao&) {}

}  // namespace telvix::app
