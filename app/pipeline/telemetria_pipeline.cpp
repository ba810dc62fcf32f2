/*
 * Adapts the application's telemetry function to the pipeline's callback, converting the JSON
 * details.
 */
#include "pipeline/telemetria_pipeline.hpp"

#include "telemetry/telemetria.hpp"

namespace telvix::pipeline {

EnviarTelemetria telemetria_da_aplicacao() {
    return
        [](std::string_view evento, std::optional<std::string> sessao_id, nlohmann::json detalhes) {
            app::DetalhesTelemetria d;
            // Details that aren't an object, such as null, skip the conversion; the event still
            // goes out with default details.
            if (detalhes.is_object())
                d = detalhes.get<app::DetalhesTelemetria>();
            app::enviar_evento_telemetria(evento, std::move(sessao_id), std::move(d));
        };
}

}  // namespace telvix::pipeline
