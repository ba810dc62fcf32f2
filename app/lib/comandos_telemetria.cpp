/*
 * Copies a page event's details into the sender's own type and passes them on with its name and
 * session id.
 */
#include "lib/comandos_janela.hpp"

#include "telemetry/telemetria.hpp"

namespace telvix::app {

void enviar_telemetria_pagina(const EventoTelemetriaPagina& evento) {
    DetalhesTelemetria detalhes;
    for (const auto& [chave, valor] : evento.detalhes)
        detalhes[chave] = valor;
    enviar_evento_telemetria(evento.evento, evento.sessao_id, std::move(detalhes));
}

}  // namespace telvix::app
