#pragma once
// Messages to one host session, and its inbox `fila_mensagens_host`: a bounded first-in
// first-out queue with room for 64. The host session owns the receiving end; RegistroHosts
// holds one sending end per session. Other subsystems add their own variants.
#include <telvix/core/fila.hpp>
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/core/uuid.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace telvix::app {

namespace mensagem_host {

// The agent's SDP offer, taken unchanged from the server's `offer`.
struct Offer {
    std::string sdp;
    Uuid session_id{};
    friend bool operator==(const Offer&, const Offer&) = default;
};

// A remote ICE candidate, taken unchanged from the server's `ice_candidate`.
using IceCandidate = telvix::IceCandidate;

// Text from the client's page for the agent, sent unchanged on the `control` channel. The
// reply, when present, receives whether the text went out.
struct EnviarControle {
    std::string texto;
    std::optional<Remetente<bool>> confirmacao;
    friend bool operator==(const EnviarControle& a, const EnviarControle& b) {
        return a.texto == b.texto && a.confirmacao.has_value() == b.confirmacao.has_value() &&
               (!a.confirmacao || a.confirmacao->mesma_fila(*b.confirmacao));
    }
};

// The client's answer to this session's request for administrator access.
struct ResponderAdmin {
    bool permitir = false;
    friend bool operator==(const ResponderAdmin&, const ResponderAdmin&) = default;
};

// The client asks to end the exclusive input lock.
struct LiberarTrava {
    friend bool operator==(const LiberarTrava&, const LiberarTrava&) = default;
};

// Tells the host session to end.
struct Encerrar {
    friend bool operator==(const Encerrar&, const Encerrar&) = default;
};

}  // namespace mensagem_host

using MensagemHost = std::variant<mensagem_host::Offer, mensagem_host::IceCandidate,
                                  mensagem_host::EnviarControle, mensagem_host::ResponderAdmin,
                                  mensagem_host::LiberarTrava, mensagem_host::Encerrar>;

inline constexpr std::size_t CAPACIDADE_FILA_MENSAGENS_HOST = 64;

using RemetenteHost = Remetente<MensagemHost>;
using ReceptorHost = Receptor<MensagemHost>;

inline std::pair<RemetenteHost, ReceptorHost> criar_fila_mensagens_host() {
    return criar_fila<MensagemHost>(CAPACIDADE_FILA_MENSAGENS_HOST);
}

}  // namespace telvix::app
