/*
 * Builds the JSON texts of the host's control messages. Each function fills one object whose "t"
 * member names the message type and passes it through the same serializer, so key order and the
 * handling of bad text are alike throughout. Nothing is sent or stored here: the caller gets a
 * string and delivers it.
 */
#include "host/controle_mensagens.hpp"

#include "transferencia/recepcao.hpp"

#include <nlohmann/json.hpp>

namespace telvix::app {

namespace {

using nlohmann::json;

// Objects keep their members in a sorted map, so the text comes out in key order. Text that
// is not valid UTF-8 (a monitor or file name from the system) is written with U+FFFD instead
// of failing.
std::string compacto(const json& j) {
    // The -1 puts everything on one line without spaces, and `false` leaves non-ASCII characters
    // as UTF-8. A sequence number of 5 in mensagem_input_ack gives {"seq":5,"t":"input_ack"}.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json so_tipo(std::string_view t) {
    return json{{"t", t}};
}

}  // namespace

std::string mensagem_participantes(const std::vector<std::string>& lista,
                                   bool voce_controla_imagem) {
    // The library reads a brace list as an object only while each element is a pair that starts
    // with a string; one element of another shape would turn the whole message into an array.
    return compacto(
        {{"t", "participantes"}, {"lista", lista}, {"voce_controla_imagem", voce_controla_imagem}});
}

std::string mensagem_capacidades(bool elevado) {
    // Only `elevado` depends on the session; the other members are fixed for this build.
    return compacto({{"t", "capacidades"},
                     {"elevado", elevado},
                     {"pointer", true},
                     {"seletor_pasta", true},
                     {"janela_arquivo", JANELA_ARQUIVO}});
}

std::string mensagem_monitores(const std::vector<MonitorAnunciado>& itens, std::uint64_t atual) {
    // Starts as an array so that an empty list is written as [] and not as null.
    json lista = json::array();
    for (const auto& m : itens) {
        lista.push_back({{"slot", m.slot}, {"index", m.index}, {"nome", m.nome}});
    }
    return compacto({{"t", "monitores"}, {"itens", std::move(lista)}, {"atual", atual}});
}

std::string mensagem_monitor_atual(std::uint64_t i, std::optional<std::string_view> erro) {
    json j{{"t", "monitor_atual"}, {"i", i}};
    // The member is left out when there is no error, so its presence is what marks a failure; `i`
    // is sent in both cases.
    if (erro) {
        j["erro"] = *erro;
    }
    return compacto(j);
}

std::string mensagem_cursor(std::uint16_t x, std::uint16_t y) {
    return compacto({{"t", "cursor"}, {"x", x}, {"y", y}});
}

std::string mensagem_input_frame_marker(std::uint64_t seq) {
    return compacto({{"t", "input_frame_marker"}, {"seq", seq}});
}

std::string mensagem_input_ack(std::uint32_t seq) {
    return compacto({{"t", "input_ack"}, {"seq", seq}});
}

std::string mensagem_input_bloqueado() {
    return compacto(so_tipo("input_bloqueado"));
}

std::string mensagem_controle_remoto(bool permitido) {
    json j{{"t", "controle_remoto"}, {"permitido", permitido}};
    // The reason goes only with a refusal; a message that allows control has no "motivo" member.
    if (!permitido)
        j["motivo"] = "nao_permitido_no_desktop";
    return compacto(j);
}

std::string mensagem_exclusivo(bool on) {
    return compacto({{"t", "exclusivo"}, {"on", on}});
}

std::string mensagem_exclusivo_recusado(std::string_view motivo) {
    return compacto({{"t", "exclusivo_recusado"}, {"motivo", motivo}});
}

std::string mensagem_exclusivo_caiu(std::string_view motivo) {
    return compacto({{"t", "exclusivo_caiu"}, {"motivo", motivo}});
}

std::string mensagem_admin_uac() {
    return compacto(so_tipo("admin_uac"));
}
std::string mensagem_admin_ativo() {
    return compacto(so_tipo("admin_ativo"));
}
std::string mensagem_admin_recusado() {
    return compacto(so_tipo("admin_recusado"));
}

// Shares its type with mensagem_destino_recusado: "ok" tells the reader whether to look for
// "pasta" or "motivo", as the two are not sent together.
std::string mensagem_destino_escolhido(std::string_view id, std::string_view pasta) {
    return compacto({{"t", "destino_resultado"}, {"id", id}, {"ok", true}, {"pasta", pasta}});
}

std::string mensagem_destino_recusado(std::string_view id, std::string_view motivo) {
    return compacto({{"t", "destino_resultado"}, {"id", id}, {"ok", false}, {"motivo", motivo}});
}

std::string mensagem_arquivo_gravado(std::string_view id, std::uint64_t bytes) {
    return compacto({{"t", "arquivo_gravado"}, {"id", id}, {"bytes", bytes}});
}

// Has the type of mensagem_arquivo_resultado but lacks "itens", "tamanho" and "caminho", so
// whoever reads that type cannot count on them.
std::string mensagem_arquivo_recusado(std::string_view motivo) {
    return compacto({{"t", "arquivo_resultado"}, {"id", ""}, {"ok", false}, {"motivo", motivo}});
}

// Writes all its members whether `ok` is true or false, passing on the caller's values without
// checking that they agree.
std::string mensagem_arquivo_resultado(std::string_view id, bool ok, std::string_view motivo,
                                       std::uint64_t itens, std::uint64_t tamanho,
                                       std::string_view caminho) {
    return compacto({{"t", "arquivo_resultado"},
                     {"id", id},
                     {"ok", ok},
                     {"motivo", motivo},
                     {"itens", itens},
                     {"tamanho", tamanho},
                     {"caminho", caminho}});
}

}  // namespace telvix::app
