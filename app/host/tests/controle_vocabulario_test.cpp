/*
 * Checks the control channel's JSON text in both directions. The reading tests turn a string into
 * a typed message with ler_mensagem_controle and look at the alternative it holds; the last test
 * compares the text built by the mensagem_ functions character by character. Reading is strict
 * about the envelope, so bad JSON or an unknown "t" gives no message at all, but an optional
 * member of the wrong type falls back to its default. Profile and bitrate are stored as they were
 * asked for and brought into range afterwards by perfil_pedido and bitrate_pedido, which is why
 * the tests chain those calls.
 */
#include "host/controle_vocabulario.hpp"
#include "host/controle_mensagens.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;
using M = MensagemControle;

namespace {

// Reads `texto` and returns its T alternative. A refused text or another alternative is recorded
// as a failure and gives a default T, so the calling test goes on to its other checks instead of
// dereferencing an empty result.
template <class T>
T lido(std::string_view texto) {
    auto m = ler_mensagem_controle(texto);
    EXPECT_TRUE(m.has_value()) << texto;
    if (!m) {
        return T{};
    }
    // get_if gives null for another alternative where std::get would throw, so the failure can
    // name the text that caused it.
    auto* v = std::get_if<T>(&m->valor);
    EXPECT_NE(v, nullptr) << texto;
    return v ? *v : T{};
}

}  // namespace

// The root must be an object whose "t" is a string that matches a known type exactly: "Pronto" and
// "pronto " are both refused. Text after the closing brace, or a byte order mark before the
// opening one, also refuses the whole message. A monitor request has no default for "i": a string,
// 1.0, -1 or no member at all discards it, since acting on a guessed monitor would show the wrong
// screen.
TEST(ControleEntrada, TextosDescartados) {
    for (std::string_view t : {"",
                               "[]",
                               "[{\"t\":\"pronto\"}]",
                               "5",
                               "\"pronto\"",
                               "null",
                               R"({"t":5})",
                               R"({"x":1})",
                               R"({"t":null})",
                               R"({"t":"Pronto"})",
                               R"({"t":"pronto "})",
                               R"({"t":"desconhecido"})",
                               R"({"t":"pronto"}x)",
                               R"({"t":"pronto"}{})",
                               R"({"t":"pronto")",
                               R"({"t":"monitor","i":"1"})",
                               R"({"t":"monitor","i":1.0})",
                               R"({"t":"monitor","i":-1})",
                               R"({"t":"monitor"})",
                               "\xEF\xBB\xBF{\"t\":\"pronto\"}"}) {
        EXPECT_FALSE(ler_mensagem_controle(t).has_value()) << t;
    }
    // The 200 brackets are balanced, the JSON is valid and "pronto" is a known type, so the
    // nesting depth is what gets this refused, even though it sits in a member that nobody reads.
    std::string fundo =
        R"({"t":"pronto","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(ler_mensagem_controle(fundo).has_value());
}

TEST(ControleEntrada, TiposSimplesEEspacos) {
    // JSON whitespace around the object is accepted, unlike the other surrounding text in the test
    // above.
    EXPECT_TRUE(std::holds_alternative<M::Pronto>(
        ler_mensagem_controle(" \t\r\n{\"t\":\"pronto\"} \n")->valor));
    EXPECT_TRUE(std::holds_alternative<M::Pulso>(ler_mensagem_controle(R"({"t":"pulso"})")->valor));
    // A member the type does not use is ignored, whatever its value.
    EXPECT_TRUE(std::holds_alternative<M::SolicitarAdmin>(
        ler_mensagem_controle(R"({"t":"solicitar_admin","x":[1]})")->valor));
    // The type's wire name can be had back from the parsed message.
    EXPECT_EQ(tipo_mensagem_controle(*ler_mensagem_controle(R"({"t":"perf_feedback"})")),
              "perf_feedback");
}

TEST(ControleEntrada, ChatEClipLevamOTextoInteiro) {
    // A chat message keeps the whole JSON text, not just a member of it, so one without "texto" is
    // still accepted and unknown members such as "a" are preserved.
    std::string chat = R"({"t":"chat","a":1})";
    EXPECT_EQ(lido<M::Chat>(chat).texto, chat);
    // The 4000 characters must come back uncut.
    std::string longo =
        R"({"t":"chat","texto":")" + std::string(4000, 'x') + R"(","de":"atendente"})";
    EXPECT_EQ(lido<M::Chat>(longo).texto, longo);

    std::string clip = R"({"t":"clip","texto":"olá","colar":true})";
    // Clip holds the decoded text, the paste flag and the original JSON. With wrong types, as in
    // the next case, the first two become "" and false while the JSON is still kept whole.
    EXPECT_EQ(lido<M::Clip>(clip), (M::Clip{"olá", true, clip}));
    EXPECT_EQ(lido<M::Clip>(R"({"t":"clip","texto":5,"colar":"true"})"),
              (M::Clip{"", false, R"({"t":"clip","texto":5,"colar":"true"})"}));
}

TEST(ControleEntrada, MembrosComPadrao) {
    EXPECT_EQ(lido<M::Monitor>(R"({"t":"monitor","i":1})").i, 1u);
    // 2^64 - 1, the largest unsigned 64-bit value, must arrive unchanged: narrowing it here could
    // turn an impossible index into a valid one.
    EXPECT_EQ(lido<M::Monitor>(R"({"t":"monitor","i":18446744073709551615})").i,
              18446744073709551615u);
    EXPECT_TRUE(lido<M::Exclusivo>(R"({"t":"exclusivo","on":true})").on);
    // Only the JSON literal true switches this on; the string "true", the number 1 and a missing
    // member all read as false.
    EXPECT_FALSE(lido<M::Exclusivo>(R"({"t":"exclusivo","on":"true"})").on);
    EXPECT_FALSE(lido<M::Exclusivo>(R"({"t":"exclusivo"})").on);
    EXPECT_TRUE(lido<PedidoRedeLenta>(R"({"t":"rede_lenta","on":true})").on);
    EXPECT_FALSE(lido<PedidoRedeLenta>(R"({"t":"rede_lenta","on":1})").on);
    EXPECT_EQ(lido<M::EscolherDestino>(R"({"t":"escolher_destino","id":"a-1"})").id, "a-1");
    // A number is not converted to text: 7 gives an empty id, not "7".
    EXPECT_EQ(lido<M::EscolherDestino>(R"({"t":"escolher_destino","id":7})").id, "");

    // perfil_pedido holds the profile within 1 to 7: 0 and -3 give 1, 99 gives 7, and 4 stays as
    // it is.
    EXPECT_EQ(
        perfil_pedido(lido<PedidoPerfilLatencia>(R"({"t":"perfil_latencia","perfil":0})").perfil),
        1u);
    EXPECT_EQ(
        perfil_pedido(lido<PedidoPerfilLatencia>(R"({"t":"perfil_latencia","perfil":99})").perfil),
        7u);
    EXPECT_EQ(
        perfil_pedido(lido<PedidoPerfilLatencia>(R"({"t":"perfil_latencia","perfil":-3})").perfil),
        1u);
    EXPECT_EQ(
        perfil_pedido(lido<PedidoPerfilLatencia>(R"({"t":"perfil_latencia","perfil":4})").perfil),
        4u);
}

TEST(ControleEntrada, ImagemConfig) {
    // With no members the request means 30 frames per second and 3 Mbit/s, with height and
    // sequence number at 0.
    auto vazio = lido<PedidoImagemConfig>(R"({"t":"imagem_config"})");
    EXPECT_EQ(vazio.fps, 30u);
    EXPECT_EQ(bitrate_pedido(vazio.bitrate_mbps), 3000000u);
    EXPECT_EQ(vazio.altura, 0u);
    EXPECT_FALSE(vazio.economia_segundo_plano);
    EXPECT_EQ(vazio.config_seq, 0u);

    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. The bitrate may be fractional: 2.5 times
    // 1000000 gives 2500000 bits per second.
    auto cheio = lido<PedidoImagemConfig>(
        R"({"t":"imagem_config","fps":4294967297,"bitrate_mbps":2.5,"altura":720,"economia_segundo_plano":true,"config_seq":9})");
    EXPECT_EQ(cheio.fps, 1u);  // low 32 bits
    EXPECT_EQ(bitrate_pedido(cheio.bitrate_mbps), 2500000u);
    EXPECT_EQ(cheio.altura, 720u);
    EXPECT_TRUE(cheio.economia_segundo_plano);
    EXPECT_EQ(cheio.config_seq, 9u);

    // A negative bitrate is still a number, so it does not take the 3 Mbit/s default but is raised
    // to 0. The string "3" further down is not a number and gives the default.
    EXPECT_EQ(
        bitrate_pedido(
            lido<PedidoImagemConfig>(R"({"t":"imagem_config","bitrate_mbps":-1})").bitrate_mbps),
        0u);
    EXPECT_EQ(
        bitrate_pedido(
            lido<PedidoImagemConfig>(R"({"t":"imagem_config","bitrate_mbps":3})").bitrate_mbps),
        3000000u);
    EXPECT_EQ(
        bitrate_pedido(
            lido<PedidoImagemConfig>(R"({"t":"imagem_config","bitrate_mbps":"3"})").bitrate_mbps),
        3000000u);
    // -5 is not an unsigned integer, so the default of 30 applies; the 1.0 in "altura" does not
    // discard the message either, as it would for a monitor's "i".
    EXPECT_EQ(lido<PedidoImagemConfig>(R"({"t":"imagem_config","fps":-5,"altura":1.0})").fps, 30u);
}

// Some members are optional, so that "not reported" stays distinct from a reported zero; buffer_ms
// is a plain value and reads 0 when absent.
TEST(ControleEntrada, PerfFeedback) {
    auto vazio = lido<PerfFeedback>(R"({"t":"perf_feedback"})");
    EXPECT_FALSE(vazio.ativo);
    EXPECT_FALSE(vazio.video_vivo.has_value());
    EXPECT_EQ(vazio.via, "");
    EXPECT_FALSE(vazio.rtt_ms.has_value());
    EXPECT_EQ(vazio.buffer_ms, 0u);
    EXPECT_FALSE(vazio.frames_decodificados_delta.has_value());
    EXPECT_FALSE(vazio.completo);

    // Values above 32 bits saturate here: 99999999999 becomes 4294967295, whereas keeping the low
    // 32 bits, as "fps" does, would give 1215752191, a plausible but false reading.
    auto cheio = lido<PerfFeedback>(
        R"({"t":"perf_feedback","ativo":true,"video_vivo":false,"via":"relay","buffer_ms":99999999999,"frames_descartados_delta":2,"congelamentos_delta":3,"perdidos_delta":4,"rtt_ms":99999999999})");
    EXPECT_TRUE(cheio.ativo);
    EXPECT_EQ(cheio.video_vivo, false);
    EXPECT_EQ(cheio.via, "relay");
    EXPECT_EQ(cheio.buffer_ms, 4294967295u);
    EXPECT_EQ(cheio.frames_descartados_delta, 2u);
    EXPECT_EQ(cheio.congelamentos_delta, 3u);
    EXPECT_EQ(cheio.perdidos_delta, 4u);
    EXPECT_EQ(cheio.rtt_ms, 4294967295u);
    EXPECT_FALSE(cheio.completo);  // no "frames_decodificados_delta"

    // as the agent's page writes it, "via" and "rtt_ms" null until the route is known
    auto pagina = lido<PerfFeedback>(
        R"({"t":"perf_feedback","ativo":false,"video_vivo":false,"frames_decodificados_delta":0,"buffer_ms":0,"frames_descartados_delta":0,"congelamentos_delta":0,"via":null,"rtt_ms":null,"perdidos_delta":0})");
    // A null "via" or "rtt_ms" counts as present for `completo`, though rtt_ms itself stays empty.
    EXPECT_TRUE(pagina.completo);
    EXPECT_EQ(pagina.frames_decodificados_delta, 0u);
    EXPECT_FALSE(pagina.rtt_ms.has_value());
    // A fractional rtt_ms of 12.5 also leaves the report complete.
    EXPECT_TRUE(
        lido<PerfFeedback>(
            R"({"t":"perf_feedback","ativo":true,"video_vivo":true,"frames_decodificados_delta":9,"buffer_ms":3,"frames_descartados_delta":0,"congelamentos_delta":0,"via":"relay","rtt_ms":12.5,"perdidos_delta":1})")
            .completo);

    // Each bad member falls back by itself and the report survives: 1 is not true, -1 is no valid
    // duration, and 2.0 is not taken as an integer, so the count is 0 and not 2.
    auto ruins = lido<PerfFeedback>(
        R"({"t":"perf_feedback","ativo":1,"buffer_ms":-1,"perdidos_delta":2.0,"rtt_ms":-1})");
    EXPECT_FALSE(ruins.ativo);
    EXPECT_EQ(ruins.buffer_ms, 0u);
    EXPECT_EQ(ruins.perdidos_delta, 0u);
    EXPECT_FALSE(ruins.rtt_ms.has_value());
}

// The comparison is on text, so key order and spacing matter: keys come out in alphabetical order
// with no spaces. Renaming a member can therefore move it in the output as well as change its
// name.
TEST(ControleSaida, FormasExatas) {
    // Some members appear only when they apply: "erro" when a text is passed, and "motivo" in
    // controle_remoto only when control is refused. In a monitor item the first number is the slot
    // and the second the index, so {0, 1, "HDMI-1"} gives index 1 and slot 0.
    const std::pair<std::string, std::string_view> casos[] = {
        {mensagem_capacidades(false),
         R"({"elevado":false,"janela_arquivo":16777216,"pointer":true,"seletor_pasta":true,"t":"capacidades"})"},
        {mensagem_monitor_atual(0), R"({"i":0,"t":"monitor_atual"})"},
        {mensagem_monitor_atual(2, "monitor indisponível"),
         R"({"erro":"monitor indisponível","i":2,"t":"monitor_atual"})"},
        {mensagem_monitores({}, 0), R"({"atual":0,"itens":[],"t":"monitores"})"},
        {mensagem_monitores({{0, 1, "HDMI-1"}, {1, 0, "eDP-1"}}, 1),
         R"({"atual":1,"itens":[{"index":1,"nome":"HDMI-1","slot":0},{"index":0,"nome":"eDP-1","slot":1}],"t":"monitores"})"},
        {mensagem_participantes({"Ana", "Bia"}, true),
         R"({"lista":["Ana","Bia"],"t":"participantes","voce_controla_imagem":true})"},
        {mensagem_cursor(0, 65535), R"({"t":"cursor","x":0,"y":65535})"},
        {std::string(MENSAGEM_CURSOR_OCULTO), R"({"t":"cursor","v":false})"},
        {mensagem_input_frame_marker(7), R"({"seq":7,"t":"input_frame_marker"})"},
        {mensagem_input_ack(4294967295u), R"({"seq":4294967295,"t":"input_ack"})"},
        {mensagem_input_bloqueado(), R"({"t":"input_bloqueado"})"},
        {mensagem_controle_remoto(false),
         R"({"motivo":"nao_permitido_no_desktop","permitido":false,"t":"controle_remoto"})"},
        {mensagem_controle_remoto(true), R"({"permitido":true,"t":"controle_remoto"})"},
        {mensagem_exclusivo(true), R"({"on":true,"t":"exclusivo"})"},
        {mensagem_exclusivo_recusado("admin_ativo"),
         R"({"motivo":"admin_ativo","t":"exclusivo_recusado"})"},
        {mensagem_exclusivo_caiu("pulso_ausente"),
         R"({"motivo":"pulso_ausente","t":"exclusivo_caiu"})"},
        {mensagem_admin_uac(), R"({"t":"admin_uac"})"},
        {mensagem_admin_ativo(), R"({"t":"admin_ativo"})"},
        {mensagem_admin_recusado(), R"({"t":"admin_recusado"})"},
        {mensagem_destino_escolhido("x1", "Projetos"),
         R"({"id":"x1","ok":true,"pasta":"Projetos","t":"destino_resultado"})"},
        {mensagem_destino_recusado("a b", "id_invalido"),
         R"({"id":"a b","motivo":"id_invalido","ok":false,"t":"destino_resultado"})"},
        {mensagem_arquivo_recusado("fila_cheia"),
         R"({"id":"","motivo":"fila_cheia","ok":false,"t":"arquivo_resultado"})"},
        {mensagem_arquivo_resultado("x1", true, "", 3, 1024, "/home/ana/Downloads/Telvix/Fotos"),
         R"({"caminho":"/home/ana/Downloads/Telvix/Fotos","id":"x1","itens":3,"motivo":"","ok":true,"t":"arquivo_resultado","tamanho":1024})"},
        // A name from the system that is not UTF-8 is still sent, with a replacement character.
        {mensagem_monitores({{0, 0, "tela\xff"}}, 0),
         "{\"atual\":0,\"itens\":[{\"index\":0,\"nome\":\"tela\xEF\xBF\xBD\",\"slot\":0}],"
         "\"t\":\"monitores\"}"},
        {mensagem_participantes({"a\"b\n"}, false),
         R"({"lista":["a\"b\n"],"t":"participantes","voce_controla_imagem":false})"},
    };
    for (const auto& [escrito, esperado] : casos) {
        EXPECT_EQ(escrito, esperado);
    }
}
