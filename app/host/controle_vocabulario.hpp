#pragma once
// Incoming messages of the `control` data channel: one JSON object per text message, its type
// named by the string member "t". Members are read leniently: an absent member and one of
// another JSON type are alike and take their default; only "monitor" without a usable "i" is
// dropped. Bad JSON, a value that is not an object, a missing or non-string "t" and an
// unknown type are dropped silently.
#include "host/imagem_config_mensagens.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace telvix::app {

struct MensagemControle {
    // Forwarded to the client's page unchanged, as the whole text.
    struct Chat {
        std::string texto;
        friend bool operator==(const Chat&, const Chat&) = default;
    };
    // Clipboard text from the agent; `original` is the whole text for the client's page.
    struct Clip {
        std::string texto;
        bool colar = false;
        std::string original;
        friend bool operator==(const Clip&, const Clip&) = default;
    };
    struct Pulso {
        friend bool operator==(const Pulso&, const Pulso&) = default;
    };
    struct Pronto {
        friend bool operator==(const Pronto&, const Pronto&) = default;
    };
    // The slot of a monitor in the list sent in "monitores".
    struct Monitor {
        std::uint64_t i = 0;
        friend bool operator==(const Monitor&, const Monitor&) = default;
    };
    // true asks for the lock; false, absent or anything else releases it.
    struct Exclusivo {
        bool on = false;
        friend bool operator==(const Exclusivo&, const Exclusivo&) = default;
    };
    struct SolicitarAdmin {
        friend bool operator==(const SolicitarAdmin&, const SolicitarAdmin&) = default;
    };
    struct EscolherDestino {
        std::string id;
        friend bool operator==(const EscolherDestino&, const EscolherDestino&) = default;
    };

    using Variante = std::variant<Chat, Clip, Pulso, Pronto, Monitor, Exclusivo, PedidoRedeLenta,
                                  PedidoImagemConfig, PerfFeedback, SolicitarAdmin,
                                  PedidoPerfilLatencia, EscolherDestino>;
    Variante valor;
};

// One incoming text, read with the channel's rules; none when the text is to be dropped.
std::optional<MensagemControle> ler_mensagem_controle(std::string_view texto);

// The type name ("chat", "perf_feedback", ...) of a read message, for logs.
std::string_view tipo_mensagem_controle(const MensagemControle& mensagem);

}  // namespace telvix::app
