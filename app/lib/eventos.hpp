#pragma once
// Events to the page: "telvix:" plus the event's own name, with a JSON payload (null for
// none), delivered to every window of this process. Any thread; never waits. Events of one
// thread reach the page in the order they were emitted. A failed emission is dropped: with no
// window open the event reaches nobody.
#include "desktop/aplicacao.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace telvix::app {

void emitir_evento_json(Aplicacao& app, std::string_view nome, const nlohmann::json& carga);
void emitir_evento_texto(Aplicacao& app, std::string_view nome, std::string_view texto);
void emitir_evento_vazio(Aplicacao& app, std::string_view nome);

// The names of the page events.
namespace evento {
inline constexpr std::string_view STATUS = "telvix:status";
inline constexpr std::string_view CODIGO = "telvix:codigo";
inline constexpr std::string_view PEDIDO = "telvix:pedido";
inline constexpr std::string_view FIM_PEDIDO = "telvix:fim_pedido";
inline constexpr std::string_view ATUALIZACAO_NECESSARIA = "telvix:atualizacao_necessaria";
inline constexpr std::string_view ATENDENDO = "telvix:atendendo";
inline constexpr std::string_view ATEND_ESTADO = "telvix:atend_estado";
inline constexpr std::string_view ATENDIMENTO_PARTICIPANTES = "telvix:atendimento_participantes";
inline constexpr std::string_view CONTROLE_PRONTO = "telvix:controle_pronto";
inline constexpr std::string_view CONTROLE = "telvix:controle";
inline constexpr std::string_view PEDIDO_ADMIN = "telvix:pedido_admin";
inline constexpr std::string_view TRAVA_INICIO = "telvix:trava_inicio";
inline constexpr std::string_view TRAVA_FIM = "telvix:trava_fim";
inline constexpr std::string_view ARQUIVO_INICIO = "telvix:arquivo-inicio";
inline constexpr std::string_view ARQUIVO_RECEBIDO = "telvix:arquivo-recebido";
inline constexpr std::string_view ARQUIVO_CANCELADO = "telvix:arquivo-cancelado";
inline constexpr std::string_view ATENDIMENTO_FIM = "telvix:atendimento_fim";
inline constexpr std::string_view ATEND_ERRO = "telvix:atend_erro";
inline constexpr std::string_view CLIPBOARD_LOCAL = "telvix:clipboard-local";
inline constexpr std::string_view TECLA_SISTEMA = "telvix:tecla_sistema";
// {"permitido": bool}: whether the agent can act on the desktop, which lets the person share
// its screen with control left off; sent when a session starts view only and when that changes.
inline constexpr std::string_view CONTROLE_REMOTO = "telvix:controle_remoto";
inline constexpr std::string_view ATUALIZACAO_AUTOMATICA = "telvix:atualizacao_automatica";
inline constexpr std::string_view ATUALIZACAO_AUTOMATICA_CANCELADA =
    "telvix:atualizacao_automatica_cancelada";
inline constexpr std::string_view ATUALIZACAO_AUTOMATICA_FALHOU =
    "telvix:atualizacao_automatica_falhou";
}  // namespace evento

}  // namespace telvix::app
