/*
 * Gives the signalling client its access to the application by forwarding each request to the
 * application object or to a free function.
 */
#include "lib/ambiente_agente_app.hpp"

#include "agent/hello.hpp"
#include "desktop/windows.hpp"
#include "lib/configurar_app_servicos.hpp"
#include "lib/estado_app.hpp"
#include "lib/eventos.hpp"

#include <random>
#include <string>

namespace telvix::app {

EstadoApp& AmbienteAgenteApp::estado() {
    return app_.estado_app();
}

void AmbienteAgenteApp::emitir(std::string_view evento, std::optional<nlohmann::json> payload) {
    // Event names get a fixed prefix: "x" is emitted as "telvix:x".
    const std::string nome = "telvix:" + std::string(evento);
    if (payload)
        emitir_evento_json(app_, nome, *payload);
    else
        emitir_evento_vazio(app_, nome);
}

void AmbienteAgenteApp::janela_sempre_no_topo(bool ativo) {
    // The `app::` qualifier is needed: unqualified, the name would find this one-argument member
    // and hide the free function.
    app::janela_sempre_no_topo(app_, ativo);
}

AgentToServer AmbienteAgenteApp::montar_hello() {
    return app::montar_hello();
}

void AmbienteAgenteApp::enviar_telemetria(std::string_view evento, nlohmann::json detalhes) {
    enviar_telemetria_app(evento, std::move(detalhes));
}

unsigned AmbienteAgenteApp::sortear_jitter_ms() {
    std::random_device fonte;
    // Both bounds are included, so the result is 0 to 499.
    std::uniform_int_distribution<unsigned> d(0, 499);
    return d(fonte);
}

}  // namespace telvix::app
