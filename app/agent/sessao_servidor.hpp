#pragma once
// One WebSocket connection of the main instance to the signalling server, from the connect
// to its end: hello, outgoing queue, heartbeat, and every server message turned into a state
// change, a message to a host session, an event to the page or a log line.
#include "agent/ambiente_agente.hpp"
#include "agent/erro_conexao.hpp"
#include "agent/politica_reconexao.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace telvix::app {

// Internal form of the server messages other than offer and ice_candidate.
struct EventoServidor {
    struct CodigoAtribuido {
        std::string codigo;
    };
    struct PedidoConexao {
        ServerToAgent::ConnectRequest pedido;
    };
    struct SessaoEncerrada {
        Uuid session_id{};
        std::string reason;
    };
    struct VersaoIncompativel {};
    struct Erro {
        std::string message;
    };
    std::variant<CodigoAtribuido, PedidoConexao, SessaoEncerrada, VersaoIncompativel, Erro> valor;
};

std::optional<EventoServidor> traduzir_mensagem_servidor(ServerToAgent mensagem);

// Time limits the connection sets on itself, so a silent network never holds the loop.
struct LimitesConexao {
    std::chrono::seconds resolver{10};
    std::chrono::seconds conectar{10};
    std::chrono::seconds handshake{15};
    // No frame (data, ping or pong) from the server for this long ends the session; pings
    // are sent after half of it.
    std::chrono::seconds silencio{60};
    // An offer waits at most this long for room in a host session's inbox.
    std::chrono::seconds entrega_offer{10};
};

using ResultadoSessao = std::expected<ResultadoSessaoServidor, ErroConexao>;

boost::asio::awaitable<ResultadoSessao> sessao_servidor(AmbienteAgente& ambiente, std::string url,
                                                        LimitesConexao limites = {});

// The main instance's signalling task: one session after another, the clean-up after each,
// and the waits between them. Never returns.
boost::asio::awaitable<void> laco_agente(AmbienteAgente& ambiente, std::string url_servidor,
                                         LimitesConexao limites = {});

}  // namespace telvix::app
