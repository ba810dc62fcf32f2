#pragma once
// Messages of the machine's signalling connection: one JSON object per WebSocket text
// message, tagged by "tipo". ServerToAgent is read from the server, AgentToServer written
// to it. The nested records TurnCredentials and IceCandidate use the same value rules.
#include <telvix/core/erro.hpp>
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/core/uuid.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telvix {

// Protocol version sent in the hello.
inline constexpr std::uint32_t VERSAO_PROTOCOLO_SINALIZACAO = 3;

struct AgentToServer {
    struct Hello {
        std::uint32_t versao = VERSAO_PROTOCOLO_SINALIZACAO;
        std::string hostname;
        std::string os_version;
        std::string agent_version;
        std::optional<Uuid> machine_id;
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct Heartbeat {
        friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
    };
    struct AcceptConnection {
        Uuid session_id{};
        friend bool operator==(const AcceptConnection&, const AcceptConnection&) = default;
    };
    struct RejectConnection {
        Uuid session_id{};
        friend bool operator==(const RejectConnection&, const RejectConnection&) = default;
    };
    struct Answer {
        Uuid session_id{};
        std::string sdp;
        friend bool operator==(const Answer&, const Answer&) = default;
    };
    struct IceCandidate {
        Uuid session_id{};
        telvix::IceCandidate candidate;
        friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
    };
    struct SessionEnded {
        Uuid session_id{};
        std::string reason;
        friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
    };
    // Where an approved request stands before it is accepted: the client's own desktop asks
    // the person in a dialog of its own whether to share the screen ("desktop_dialog"), or
    // that dialog is over ("desktop_answered"). For the agent's page; a server that does not
    // know it drops it.
    struct ConnectProgress {
        Uuid session_id{};
        std::string stage;
        friend bool operator==(const ConnectProgress&, const ConnectProgress&) = default;
    };

    using Variante = std::variant<Hello, Heartbeat, AcceptConnection, RejectConnection, Answer,
                                  IceCandidate, SessionEnded, ConnectProgress>;
    Variante valor;
    friend bool operator==(const AgentToServer&, const AgentToServer&) = default;
};

struct ServerToAgent {
    struct CodeAssigned {
        std::string code;
        Uuid machine_id{};
        friend bool operator==(const CodeAssigned&, const CodeAssigned&) = default;
    };
    struct ConnectRequest {
        Uuid session_id{};
        std::string viewer_label;
        TurnCredentials turn;
        std::vector<std::string> ja_atendendo;
        friend bool operator==(const ConnectRequest&, const ConnectRequest&) = default;
    };
    struct Offer {
        Uuid session_id{};
        std::string sdp;
        friend bool operator==(const Offer&, const Offer&) = default;
    };
    struct IceCandidate {
        Uuid session_id{};
        telvix::IceCandidate candidate;
        friend bool operator==(const IceCandidate&, const IceCandidate&) = default;
    };
    struct SessionEnded {
        Uuid session_id{};
        std::string reason;
        friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
    };
    struct Error {
        std::string code;
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    using Variante =
        std::variant<CodeAssigned, ConnectRequest, Offer, IceCandidate, SessionEnded, Error>;
    Variante valor;
    friend bool operator==(const ServerToAgent&, const ServerToAgent&) = default;
};

// Compact JSON text of one message: "tipo" first, then every field in declared order, none
// written as null. Fails only for a text that is not valid UTF-8.
Resultado<std::string> escrever_agent_to_server(const AgentToServer& mensagem);

// Reads the whole text of one received message. The error's text says what was wrong and
// where ("missing field `tipo` at line 1 column 2"); the caller logs it and drops the message.
Resultado<ServerToAgent> ler_server_to_agent(std::string_view texto);

// The tag ("tipo") of each message, as on the wire.
std::string_view tipo_mensagem(const AgentToServer& mensagem);
std::string_view tipo_mensagem(const ServerToAgent& mensagem);

}  // namespace telvix
