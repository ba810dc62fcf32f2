/*
 * Turns one text from the agent into a typed MensagemControle, or into nothing when the text
 * cannot be used. The text is parsed as JSON, its "t" is looked up in TIPOS, and the position
 * found there picks the case that reads the other members through small typed readers, which give
 * none for an absent member or one of another type. That position also equals the index of the
 * alternative in MensagemControle::Variante, which is how a message is turned back into its type
 * name, so the table, the cases and the variant have to change together.
 */
#include "host/controle_vocabulario.hpp"

#include <telvix/core/json_limitado.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace telvix::app {

namespace {

using nlohmann::json;
using M = MensagemControle;

// The order matters: entry n is read by case n of ler_tipo and must name alternative n of
// Variante. "monitor", for instance, is entry 4, case 4 and index 4 of the variant. Sorting this
// list or inserting in the middle would make messages read as another type.
constexpr std::array<std::string_view, 12> TIPOS = {"chat",
                                                    "clip",
                                                    "pulso",
                                                    "pronto",
                                                    "monitor",
                                                    "exclusivo",
                                                    "rede_lenta",
                                                    "imagem_config",
                                                    "perf_feedback",
                                                    "solicitar_admin",
                                                    "perfil_latencia",
                                                    "escolher_destino"};

// The pointer refers into `j`, so it must not outlive that document. A member holding JSON null
// still gives a non-null pointer, which relato_completo relies on.
const json* membro(const json& j, std::string_view nome) {
    auto it = j.find(nome);
    return it == j.end() ? nullptr : &*it;
}

// A non-negative integer literal (no sign, fraction or exponent) up to 2^64 - 1.
std::optional<std::uint64_t> inteiro(const json& j, std::string_view nome) {
    const json* v = membro(j, nome);
    if (v == nullptr || !v->is_number_unsigned()) {
        return std::nullopt;
    }
    return v->get<std::uint64_t>();
}

// The minimum is taken in 64 bits before narrowing: 4294967296 gives 4294967295, where a plain
// cast would give 0.
std::uint32_t u32_limitado(std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// An integer capped at 4294967295; 0 for anything else.
std::uint32_t u32(const json& j, std::string_view nome) {
    return u32_limitado(inteiro(j, nome).value_or(0));
}

// The low 32 bits of an integer.
std::optional<std::uint32_t> baixo_32(const json& j, std::string_view nome) {
    auto v = inteiro(j, nome);
    if (!v) {
        return std::nullopt;
    }
    // Wraps instead of capping: 4294967326 is 2^32 + 30 and gives 30.
    return static_cast<std::uint32_t>(*v & 0xFFFFFFFFu);
}

// Unlike inteiro, this also takes signed and fractional numbers, so a caller can get a negative
// value.
std::optional<double> numero(const json& j, std::string_view nome) {
    const json* v = membro(j, nome);
    if (v == nullptr || !v->is_number()) {
        return std::nullopt;
    }
    return v->get<double>();
}

std::optional<bool> booleano(const json& j, std::string_view nome) {
    const json* v = membro(j, nome);
    if (v == nullptr || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::string> texto(const json& j, std::string_view nome) {
    const json* v = membro(j, nome);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

// A "perf_feedback" as the agent's page writes it: no key missing, none of another type.
bool relato_completo(const json& j) {
    constexpr std::array<std::string_view, 5> contagens = {"buffer_ms", "frames_descartados_delta",
                                                           "congelamentos_delta", "perdidos_delta",
                                                           "frames_decodificados_delta"};
    // These two may be null, but their keys must be present. An rtt_ms of 12.5 passes here,
    // although ler_tipo stores only whole values from it.
    const json* via = membro(j, "via");
    const json* rtt = membro(j, "rtt_ms");
    return booleano(j, "ativo").has_value() && booleano(j, "video_vivo").has_value() &&
           std::ranges::all_of(contagens,
                               [&](std::string_view n) { return inteiro(j, n).has_value(); }) &&
           via != nullptr && (via->is_null() || via->is_string()) && rtt != nullptr &&
           (rtt->is_null() || rtt->is_number());
}

// `tipo` is a position in TIPOS. Where a message keeps the whole text, `bruto` is copied, so the
// result does not depend on the caller's buffer.
std::optional<MensagemControle> ler_tipo(std::size_t tipo, const json& j, std::string_view bruto) {
    switch (tipo) {
        case 0:
            return M{M::Chat{std::string(bruto)}};
        case 1:
            return M{M::Clip{texto(j, "texto").value_or(""), booleano(j, "colar").value_or(false),
                             std::string(bruto)}};
        case 2:
            return M{M::Pulso{}};
        case 3:
            return M{M::Pronto{}};
        case 4: {
            auto i = inteiro(j, "i");
            // No default here: a message without a usable "i" would otherwise read the same as one
            // asking for slot 0.
            if (!i) {
                return std::nullopt;
            }
            return M{M::Monitor{*i}};
        }
        case 5:
            return M{M::Exclusivo{booleano(j, "on").value_or(false)}};
        case 6:
            return M{PedidoRedeLenta{booleano(j, "on").value_or(false)}};
        case 7: {
            PedidoImagemConfig p;
            p.fps = baixo_32(j, "fps").value_or(30);
            // Stays optional, so "not given" and 0 remain distinct, whereas an absent fps reads as
            // 30 and an absent altura as 0.
            p.bitrate_mbps = numero(j, "bitrate_mbps");
            p.altura = baixo_32(j, "altura").value_or(0);
            p.economia_segundo_plano = booleano(j, "economia_segundo_plano").value_or(false);
            p.config_seq = inteiro(j, "config_seq").value_or(0);
            return M{p};
        }
        case 8: {
            PerfFeedback p;
            p.ativo = booleano(j, "ativo").value_or(false);
            p.video_vivo = booleano(j, "video_vivo");
            p.via = texto(j, "via").value_or("");
            p.buffer_ms = u32(j, "buffer_ms");
            p.frames_descartados_delta = u32(j, "frames_descartados_delta");
            p.congelamentos_delta = u32(j, "congelamentos_delta");
            p.perdidos_delta = u32(j, "perdidos_delta");
            // Assigned only when a whole number was sent, so a null or absent round trip is not
            // recorded as 0 ms, as u32 would do.
            if (auto rtt = inteiro(j, "rtt_ms")) {
                p.rtt_ms = u32_limitado(*rtt);
            }
            if (auto dec = inteiro(j, "frames_decodificados_delta")) {
                p.frames_decodificados_delta = u32_limitado(*dec);
            }
            // Worked out from the JSON itself, since the defaults above have already hidden which
            // members were absent or of another type.
            p.completo = relato_completo(j);
            return M{p};
        }
        case 9:
            return M{M::SolicitarAdmin{}};
        case 10:
            return M{PedidoPerfilLatencia{inteiro(j, "perfil").value_or(0)}};
        // Position 11, "escolher_destino", is the one that lands here. A name added to TIPOS needs
        // its own case, or it would be read as this type.
        default:
            return M{M::EscolherDestino{texto(j, "id").value_or("")}};
    }
}

}  // namespace

std::optional<MensagemControle> ler_mensagem_controle(std::string_view bruto) {
    auto doc = ler_json_limitado(bruto);
    if (!doc || !doc->is_object()) {
        return std::nullopt;
    }
    auto t = texto(*doc, "t");
    if (!t) {
        return std::nullopt;
    }
    auto achado = std::find(TIPOS.begin(), TIPOS.end(), *t);
    if (achado == TIPOS.end()) {
        return std::nullopt;
    }
    return ler_tipo(static_cast<std::size_t>(achado - TIPOS.begin()), *doc, bruto);
}

std::string_view tipo_mensagem_controle(const MensagemControle& mensagem) {
    return TIPOS[mensagem.valor.index()];
}

}  // namespace telvix::app
