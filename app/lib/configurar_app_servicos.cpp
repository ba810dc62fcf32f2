/*
 * Forwards calls to the telemetry, autostart and signalling modules, converting types where they
 * differ. Only iniciar_laco_agente does more: it builds a coroutine and hands it to the shared
 * runtime without waiting for it.
 */
#include "lib/configurar_app_servicos.hpp"

#include "agent/sessao_servidor.hpp"
#include "lib/ambiente_agente_app.hpp"
#include "lib/autostart.hpp"
#include "telemetry/telemetria.hpp"

#include <telvix/core/runtime_compartilhado.hpp>

#include <memory>

namespace telvix::app {

void enviar_telemetria_app(std::string_view evento, nlohmann::json detalhes,
                           std::optional<std::string> sessao_id) {
    DetalhesTelemetria d;
    // Details that are not an object, such as null, would make the conversion throw; the event
    // then goes out with none.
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

void iniciar_laco_agente(Aplicacao& app) {
    // The task owns its environment; it never ends before the process does.
    auto tarefa = [](std::shared_ptr<AmbienteAgenteApp> ambiente,
                     std::string url) -> boost::asio::awaitable<void> {
        co_await laco_agente(*ambiente, std::move(url));
    };
    // The lambda captures nothing: its arguments live in the coroutine's frame, so the task can
    // outlast this function.
    auto laco = tarefa(std::make_shared<AmbienteAgenteApp>(app), app.url_servidor());
    runtime_compartilhado().gerar("sinalizacao", std::move(laco));
}

}  // namespace telvix::app
