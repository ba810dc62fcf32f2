// Reading of the messages from the server. The tag may stand anywhere in the object, so the
// fields are taken from the kept members only once the object has ended. Unknown keys are
// skipped at every level; a known field given twice, a missing required field, a value of the
// wrong form and characters after the object refuse the whole message.
#include <telvix/core/sinalizacao/mensagens.hpp>

#include "json/valor_lido.hpp"
#include "sinalizacao/documento_etiquetado.hpp"

#include <fmt/format.h>
#include <array>
#include <limits>

namespace telvix {

namespace {

using json::Membro;
using json::Valor;
using Falha = std::unexpected<std::string>;
// The error is text without a position; ler_server_to_agent appends that at the end.
template <class T>
using Lido = std::expected<T, std::string>;

// The order is a contract in two places: the switch in ler_variante picks the message by the index
// in this list, and tipo_mensagem looks up the tag by the index of the variant's alternative. A
// new tag must take the same place in all three.
constexpr std::array<std::string_view, 6> TIPOS_SERVER_TO_AGENT = {
    "code_assigned", "connect_request", "offer", "ice_candidate", "session_ended", "error"};

Falha tipo_errado(const Valor& v, std::string_view esperado) {
    return Falha(fmt::format("invalid type: {}, expected {}", json::descrever(v), esperado));
}

Lido<std::string> ler_texto(const Valor& v) {
    if (v.tipo != Valor::Tipo::Texto) {
        return tipo_errado(v, "a string");
    }
    return v.texto;
}

// Takes each written form that ler_uuid takes, not just the hyphenated one. A value that is not a
// string is a type error; a string that does not parse carries the parser's own reason.
Lido<Uuid> ler_uuid_campo(const Valor& v) {
    if (v.tipo != Valor::Tipo::Texto) {
        return tipo_errado(v, "a formatted UUID string");
    }
    auto id = ler_uuid(v.texto);
    if (!id) {
        return Falha("UUID parsing failed: " + id.error());
    }
    return *id;
}

// Reads an unsigned field of type N. A number that does not fit is reported as an invalid value,
// anything that is not an integer as an invalid type. With N as uint16_t, 65535 is read and 65536
// is refused.
template <class N>
Lido<N> ler_inteiro(const Valor& v, std::string_view nome_tipo) {
    switch (v.tipo) {
        case Valor::Tipo::SemSinal:
            // Compared before the narrowing cast, which would otherwise turn 65536 into 0 for a
            // 16-bit field without notice.
            if (v.sem_sinal > std::numeric_limits<N>::max()) {
                return Falha(
                    fmt::format("invalid value: {}, expected {}", json::descrever(v), nome_tipo));
            }
            return static_cast<N>(v.sem_sinal);
        case Valor::Tipo::Negativo:
            // Zero is the one value of this kind that fits an unsigned field.
            if (v.negativo == 0) {  // "-0"
                return N{0};
            }
            return Falha(
                fmt::format("invalid value: {}, expected {}", json::descrever(v), nome_tipo));
        default:
            return tipo_errado(v, nome_tipo);
    }
}

// The first item that is not a string refuses the whole list. An empty list is accepted.
Lido<std::vector<std::string>> ler_lista_textos(const Valor& v) {
    if (v.tipo != Valor::Tipo::Lista) {
        return tipo_errado(v, "a sequence");
    }
    std::vector<std::string> lista;
    lista.reserve(v.itens.size());
    for (const auto& item : v.itens) {
        auto t = ler_texto(item);
        if (!t) {
            return Falha(t.error());
        }
        lista.push_back(std::move(*t));
    }
    return lista;
}

// Walks the members of an object in order. For each key that names a field, `ler(i, valor)`
// reads field i; a field given twice is refused. At the end, the first required field (in
// declared order) that was not given is refused.
template <std::size_t N, class F>
std::optional<std::string> ler_campos(const std::vector<Membro>& membros,
                                      const std::array<std::string_view, N>& nomes,
                                      const std::array<bool, N>& obrigatorio, F&& ler) {
    // One flag per field, set when its key is met; it serves both the duplicate check and the
    // final search for missing fields.
    std::array<bool, N> visto{};
    for (const auto& m : membros) {
        // A key that matches no name runs through this loop without effect, which is how unknown
        // keys are skipped.
        for (std::size_t i = 0; i < N; ++i) {
            if (m.chave != nomes[i]) {
                continue;
            }
            if (visto[i]) {
                return fmt::format("duplicate field `{}`", nomes[i]);
            }
            // Marked before the value is looked at, so a key given with null counts as given. A
            // second "sdpMid" is therefore a duplicate even when the first was null.
            visto[i] = true;
            if (auto erro = ler(i, m.valor)) {
                return erro;
            }
            break;
        }
    }
    // Runs after the walk, so a duplicate or a badly formed value is reported ahead of a missing
    // field.
    for (std::size_t i = 0; i < N; ++i) {
        if (!visto[i] && obrigatorio[i]) {
            return fmt::format("missing field `{}`", nomes[i]);
        }
    }
    return std::nullopt;
}

// Stores a read value into its field, or gives the error's text.
template <class T, class D>
std::optional<std::string> guardar(Lido<T> lido, D& destino) {
    // On an error the destination keeps what it had.
    if (!lido) {
        return std::move(lido.error());
    }
    // D may differ from T: assigning a string to the optional sdpMid, for instance, fills the
    // optional.
    destino = std::move(*lido);
    return std::nullopt;
}

Lido<TurnCredentials> ler_turn(const Valor& v) {
    if (v.tipo != Valor::Tipo::Objeto) {
        return tipo_errado(v, "struct TurnCredentials");
    }
    TurnCredentials t;
    // The count is spelled out because N cannot be deduced from braced lists. The case numbers in
    // the lambda follow the order of the names, so a field added in the middle shifts them.
    auto erro = ler_campos<4>(
        v.membros, {"urls", "username", "credential", "ttl_secs"}, {true, true, true, true},
        [&](std::size_t i, const Valor& c) -> std::optional<std::string> {
            switch (i) {
                case 0:
                    return guardar(ler_lista_textos(c), t.urls);
                case 1:
                    return guardar(ler_texto(c), t.username);
                case 2:
                    return guardar(ler_texto(c), t.credential);
                default:
                    return guardar(ler_inteiro<std::uint32_t>(c, "u32"), t.ttl_secs);
            }
        });
    if (erro) {
        return Falha(std::move(*erro));
    }
    return t;
}

Lido<IceCandidate> ler_candidato(const Valor& v) {
    if (v.tipo != Valor::Tipo::Objeto) {
        return tipo_errado(v, "struct IceCandidate");
    }
    IceCandidate c;
    auto erro =
        ler_campos<3>(v.membros, {"candidate", "sdpMid", "sdpMLineIndex"}, {true, false, false},
                      [&](std::size_t i, const Valor& x) -> std::optional<std::string> {
                          // Handled ahead of the null test: "candidate" is required, so null
                          // reaches ler_texto and is refused as a wrong type.
                          if (i == 0) {
                              return guardar(ler_texto(x), c.candidate);
                          }
                          if (x.tipo == Valor::Tipo::Nulo) {
                              return std::nullopt;  // null gives none, like an absent key
                          }
                          if (i == 1) {
                              return guardar(ler_texto(x), c.sdpMid);
                          }
                          return guardar(ler_inteiro<std::uint16_t>(x, "u16"), c.sdpMLineIndex);
                      });
    if (erro) {
        return Falha(std::move(*erro));
    }
    return c;
}

// The fields of the tagged variant, from the members kept in the first pass.
Lido<ServerToAgent> ler_variante(std::size_t indice, const std::vector<Membro>& m) {
    using S = ServerToAgent;
    // Shared with the lambda below by reference. Each case must assign it before calling pronto,
    // which reads it at the moment of the call.
    std::optional<std::string> erro;
    // Turns a filled struct into the result, or drops it half filled when a field failed. The type
    // of the argument selects the variant's alternative.
    auto pronto = [&](auto variante) -> Lido<ServerToAgent> {
        if (erro) {
            return Falha(std::move(*erro));
        }
        return ServerToAgent{std::move(variante)};
    };
    // The numbers are positions in TIPOS_SERVER_TO_AGENT; the last one, "error", is taken by the
    // default branch.
    switch (indice) {
        case 0: {
            S::CodeAssigned x;
            erro = ler_campos<2>(m, {"code", "machine_id"}, {true, true},
                                 [&](std::size_t i, const Valor& v) {
                                     return i == 0 ? guardar(ler_texto(v), x.code)
                                                   : guardar(ler_uuid_campo(v), x.machine_id);
                                 });
            return pronto(std::move(x));
        }
        case 1: {
            S::ConnectRequest x;
            // "ja_atendendo" may be absent, which leaves the member as it was constructed. Null is
            // not the same as absent here: ler_lista_textos accepts only a list, so null refuses
            // the message.
            erro = ler_campos<4>(m, {"session_id", "viewer_label", "turn", "ja_atendendo"},
                                 {true, true, true, false},
                                 [&](std::size_t i, const Valor& v) -> std::optional<std::string> {
                                     switch (i) {
                                         case 0:
                                             return guardar(ler_uuid_campo(v), x.session_id);
                                         case 1:
                                             return guardar(ler_texto(v), x.viewer_label);
                                         case 2:
                                             return guardar(ler_turn(v), x.turn);
                                         default:
                                             return guardar(ler_lista_textos(v), x.ja_atendendo);
                                     }
                                 });
            return pronto(std::move(x));
        }
        case 2: {
            S::Offer x;
            erro = ler_campos<2>(m, {"session_id", "sdp"}, {true, true},
                                 [&](std::size_t i, const Valor& v) {
                                     return i == 0 ? guardar(ler_uuid_campo(v), x.session_id)
                                                   : guardar(ler_texto(v), x.sdp);
                                 });
            return pronto(std::move(x));
        }
        case 3: {
            S::IceCandidate x;
            erro = ler_campos<2>(m, {"session_id", "candidate"}, {true, true},
                                 [&](std::size_t i, const Valor& v) {
                                     return i == 0 ? guardar(ler_uuid_campo(v), x.session_id)
                                                   : guardar(ler_candidato(v), x.candidate);
                                 });
            return pronto(std::move(x));
        }
        case 4: {
            S::SessionEnded x;
            erro = ler_campos<2>(m, {"session_id", "reason"}, {true, true},
                                 [&](std::size_t i, const Valor& v) {
                                     return i == 0 ? guardar(ler_uuid_campo(v), x.session_id)
                                                   : guardar(ler_texto(v), x.reason);
                                 });
            return pronto(std::move(x));
        }
        default: {
            S::Error x;
            erro = ler_campos<2>(m, {"code", "message"}, {true, true},
                                 [&](std::size_t i, const Valor& v) {
                                     return i == 0 ? guardar(ler_texto(v), x.code)
                                                   : guardar(ler_texto(v), x.message);
                                 });
            return pronto(std::move(x));
        }
    }
}

// These four are the whitespace JSON allows; a vertical tab or a no-break space after the object
// counts as a trailing character.
bool espaco_json(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Works in three steps, and the first failure ends it: the tag and the object's syntax, then the
// fields, then what follows the object. A message with both a bad field and trailing text is thus
// reported for the field.
Resultado<ServerToAgent> ler_server_to_agent(std::string_view texto) {
    auto doc = sinalizacao::ler_documento_etiquetado(texto, TIPOS_SERVER_TO_AGENT, "ServerToAgent");
    if (!doc) {
        // This text already holds its position, so none is added.
        return falha(std::move(doc.error()));
    }
    auto mensagem = ler_variante(doc->indice_tipo, doc->membros);
    if (!mensagem) {
        // The kept members are read after the object has ended, so the position given is that of
        // the closing brace, not of the faulty field.
        return falha(mensagem.error() + json::posicao(texto, doc->fim_objeto));
    }
    for (std::size_t i = doc->fim_objeto; i < texto.size(); ++i) {
        if (!espaco_json(texto[i])) {
            // Positions count the bytes consumed, including the offending one: with an object of
            // 20 bytes, an x right after it stands at i = 20 and is reported with 21.
            return falha("trailing characters" + json::posicao(texto, i + 1));
        }
    }
    return std::move(*mensagem);
}

// Holds as long as the variant declares its alternatives in the order of the tag list.
std::string_view tipo_mensagem(const ServerToAgent& mensagem) {
    return TIPOS_SERVER_TO_AGENT[mensagem.valor.index()];
}

}  // namespace telvix
