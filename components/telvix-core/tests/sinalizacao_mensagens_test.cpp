/*
 * Checks the JSON signalling messages in both directions: the writer for what the agent sends and
 * the reader for what the server sends. The writer's output is compared byte for byte, so member
 * order and escapes count. The reader's results are compared as values, and its refusals by exact
 * wording and column. UUID parsing is tested separately, as session and machine ids depend on it.
 * The last test feeds the writer's output to the reader, for two message kinds that exist in both
 * directions.
 */
#include <telvix/core/sinalizacao/mensagens.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace telvix;

namespace {

// Takes the value without checking it, so the text must be a valid UUID. It is meant for literals
// in the tests; text that may be refused goes to ler_uuid directly.
Uuid uuid(std::string_view s) {
    return *ler_uuid(s);
}

// The same id is kept as a value and as text, so that the expected JSON does not depend on the
// UUID writer under test.
const Uuid SESSAO = uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
constexpr std::string_view SESSAO_TXT = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A refused message is recorded as a failure and gives an empty text, so the caller's comparison
// fails as well and the test goes on. The error is read only when the check fails, since a
// successful result has none.
std::string escrito(AgentToServer m) {
    auto r = escrever_agent_to_server(m);
    EXPECT_TRUE(r.has_value()) << r.error().texto();
    return r.value_or("");
}

// Puts the session id between two pieces of JSON. The second piece starts with the quote that
// closes the id, as in "\"}".
std::string com_sessao(std::string_view antes, std::string_view depois = "") {
    return std::string(antes) + std::string(SESSAO_TXT) + std::string(depois);
}

}  // namespace

TEST(EscreverAgentToServer, FormasExatas) {
    struct Caso {
        AgentToServer mensagem;
        std::string esperado;
    };
    const Caso casos[] = {
        {{AgentToServer::Heartbeat{}}, R"({"tipo":"heartbeat"})"},
        {{AgentToServer::Hello{3, "pc-1", "linux", "1.6.3", std::nullopt}},
         R"({"tipo":"hello","versao":3,"hostname":"pc-1","os_version":"linux","agent_version":"1.6.3","machine_id":null})"},
        {{AgentToServer::Hello{3, "pc", "linux", "1.0", SESSAO}},
         com_sessao(
             R"({"tipo":"hello","versao":3,"hostname":"pc","os_version":"linux","agent_version":"1.0","machine_id":")",
             "\"}")},
        {{AgentToServer::AcceptConnection{SESSAO}},
         com_sessao(R"({"tipo":"accept_connection","session_id":")", "\"}")},
        {{AgentToServer::RejectConnection{SESSAO}},
         com_sessao(R"({"tipo":"reject_connection","session_id":")", "\"}")},
        {{AgentToServer::Answer{SESSAO, "v=0\r\n"}},
         com_sessao(R"({"tipo":"answer","session_id":")", R"(","sdp":"v=0\r\n"})")},
        {{AgentToServer::IceCandidate{SESSAO,
                                      {"candidate:1 1 udp 1 10.0.0.1 5000 typ host", "", 0}}},
         com_sessao(
             R"({"tipo":"ice_candidate","session_id":")",
             R"(","candidate":{"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"","sdpMLineIndex":0}})")},
        {{AgentToServer::IceCandidate{SESSAO, {"c", std::nullopt, std::nullopt}}},
         com_sessao(R"({"tipo":"ice_candidate","session_id":")",
                    R"(","candidate":{"candidate":"c","sdpMid":null,"sdpMLineIndex":null}})")},
        {{AgentToServer::SessionEnded{SESSAO, "desconectado"}},
         com_sessao(R"({"tipo":"session_ended","session_id":")", R"(","reason":"desconectado"})")},
        {{AgentToServer::ConnectProgress{SESSAO, "desktop_dialog"}},
         com_sessao(R"({"tipo":"connect_progress","session_id":")",
                    R"(","stage":"desktop_dialog"})")},
        // Escapes: quote, backslash, short forms, other controls as \u00xx lower case; UTF-8 as is.
        {{AgentToServer::SessionEnded{SESSAO, "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/ção"}},
         com_sessao(R"({"tipo":"session_ended","session_id":")",
                    R"(","reason":"a\"b\\c\b\f\n\r\t\u0001\u001f)"
                    "\x7f/ção\"}")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(escrito(c.mensagem), c.esperado);
    }
    // Counted by hand: two braces, six characters for the quoted key, one colon and eleven for the
    // quoted value make 20, so no space or line break is added.
    EXPECT_EQ(escrito({AgentToServer::Heartbeat{}}).size(), 20u);
}

TEST(EscreverAgentToServer, UuidLidoEmMaiusculasSaiEmMinusculas) {
    // The braces and the upper case belong only to the text that was read; the value does not keep
    // them.
    auto id = uuid("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    EXPECT_EQ(escrito({AgentToServer::AcceptConnection{id}}),
              com_sessao(R"({"tipo":"accept_connection","session_id":")", "\"}"));
}

TEST(EscreverAgentToServer, TextoQueNaoEUtf8EhRecusado) {
    // The byte 0xff cannot occur in UTF-8. The writer refuses the whole message and names the
    // field that holds it.
    auto r = escrever_agent_to_server({AgentToServer::Hello{3, "pc\xff", "linux", "1", {}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), "texto UTF-8 inválido no campo `hostname`");
}

TEST(Uuid, FormasDeTexto) {
    // The accepted lengths are 36 with hyphens, 32 without, 38 with braces and 45 with the
    // urn:uuid: prefix. Letter case is ignored, in the prefix too.
    for (auto s :
         {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5BD9CB469FA16570867728950E",
          "{0f8fad5b-d9cb-469f-a165-70867728950E}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
          "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        auto id = ler_uuid(s);
        ASSERT_TRUE(id.has_value()) << s << ": " << id.error();
        EXPECT_EQ(*id, SESSAO) << s;
    }
    // Several of these have an accepted length and fail for another reason: the fourth has 36
    // characters but its hyphens are out of place, and others have a g among the digits, round
    // brackets for braces, a misspelt prefix or a plus for a hyphen.
    for (auto s :
         {"abc", "", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd9cb-469f-a165-70867728950e0",
          "0f8fad5b-d9cb-469f-a165-70867728950g", "(0f8fad5b-d9cb-469f-a165-70867728950e)",
          "urn:uuix:0f8fad5b-d9cb-469f-a165-70867728950e",
          "0f8fad5b-d9cb-469f-a165+70867728950e"}) {
        EXPECT_FALSE(ler_uuid(s).has_value()) << s;
    }
    // Whatever form was read, the text written is the lower-case one with hyphens.
    EXPECT_EQ(texto_uuid(SESSAO), SESSAO_TXT);
}

TEST(LerServerToAgent, MensagensValidas) {
    using S = ServerToAgent;
    struct Caso {
        std::string texto;
        ServerToAgent esperado;
    };
    // A std::string, so that the literals on both sides can be joined to it with +.
    const std::string sid = std::string(SESSAO_TXT);
    // The numbers 4294967295 and 65535 are the largest that fit ttl_secs and sdpMLineIndex; the
    // refusals below use the next number up, so the two tests together fix each limit.
    const Caso casos[] = {
        {R"({"tipo":"code_assigned","code":"123456789","machine_id":")" + sid + "\"}",
         {S::CodeAssigned{"123456789", SESSAO}}},
        {R"({"tipo":"connect_request","session_id":")" + sid +
             R"(","viewer_label":"Ana","turn":{"urls":["turn:a"],"username":"u","credential":"c","ttl_secs":4294967295},"ja_atendendo":["Bia"]})",
         {S::ConnectRequest{SESSAO, "Ana", {{"turn:a"}, "u", "c", 4294967295u}, {"Bia"}}}},
        // Without "ja_atendendo": empty list. Empty urls is a valid record.
        {R"({"tipo":"connect_request","session_id":")" + sid +
             R"(","viewer_label":"","turn":{"urls":[],"username":"","credential":"","ttl_secs":0}})",
         {S::ConnectRequest{SESSAO, "", {{}, "", "", 0}, {}}}},
        // The tag last; an extra member holding an object or array is skipped.
        {R"({"session_id":")" + sid +
             R"(","sdp":"v=0","x":{"a":[1,{"b":null}]},"y":[[]],"tipo":"offer"})",
         {S::Offer{SESSAO, "v=0"}}},
        // Session ids in upper case, plain and braced.
        {R"({"tipo":"offer","session_id":"0F8FAD5BD9CB469FA16570867728950E","sdp":""})",
         {S::Offer{SESSAO, ""}}},
        {R"({"tipo":"session_ended","session_id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","reason":"r"})",
         {S::SessionEnded{SESSAO, "r"}}},
        {R"({"tipo":"ice_candidate","session_id":")" + sid +
             R"(","candidate":{"candidate":"c","sdpMid":"0","sdpMLineIndex":65535}})",
         {S::IceCandidate{SESSAO, {"c", "0", 65535}}}},
        // Null and absent optionals give none.
        {R"({"tipo":"ice_candidate","session_id":")" + sid +
             R"(","candidate":{"sdpMid":null,"candidate":"c"}})",
         {S::IceCandidate{SESSAO, {"c", std::nullopt, std::nullopt}}}},
        {R"({"tipo":"ice_candidate","session_id":")" + sid +
             R"(","candidate":{"candidate":"c","sdpMLineIndex":null}})",
         {S::IceCandidate{SESSAO, {"c", std::nullopt, std::nullopt}}}},
        // Escapes decoded in keys and values; white space around; an unknown key twice.
        {" \t\r\n{\"tip\\u006f\":\"error\",\"code\":\"version_mismatch\",\"message\":"
         "\"a\\n\\u00e7\","
         "\"z\":1,\"z\":2}\n",
         {S::Error{"version_mismatch", "a\nç"}}},
    };
    for (const auto& c : casos) {
        auto r = ler_server_to_agent(c.texto);
        // The JSON is printed with the error because the rows carry no name. ASSERT ends the test
        // at the first refused row, as there would be no value to compare.
        ASSERT_TRUE(r.has_value()) << c.texto << "\n" << r.error().texto();
        EXPECT_EQ(*r, c.esperado) << c.texto;
    }
}

TEST(LerServerToAgent, Recusas) {
    const std::string sid = std::string(SESSAO_TXT);
    const std::string turn_ok = R"({"urls":[],"username":"u","credential":"c","ttl_secs":1})";
    // Builds a connect_request around any JSON given for turn, so a row can break that one part
    // and leave the rest valid. The extra text goes after turn and must bring its own leading
    // comma.
    auto pedido = [&](std::string turn, std::string extra = "") {
        return R"({"tipo":"connect_request","session_id":")" + sid +
               R"(","viewer_label":"A","turn":)" + turn + extra + "}";
    };
    // Puts the number into the JSON as text, so forms such as 3600.0 and 1e3 reach the reader
    // exactly as written.
    auto com_ttl = [&](std::string ttl) {
        return pedido(R"({"urls":[],"username":"u","credential":"c","ttl_secs":)" + ttl + "}");
    };
    // Here too the index is raw JSON, which allows a quoted "1" as well as a number that is too
    // large.
    auto candidato = [&](std::string idx) {
        return R"({"tipo":"ice_candidate","session_id":")" + sid +
               R"(","candidate":{"candidate":"c","sdpMLineIndex":)" + idx + "}}";
    };
    struct Caso {
        std::string texto;
        std::string erro;
        std::size_t coluna = 0;  // where the reader stopped; 0: at the end of the text
    };
    // An unusable tag is reported where reading it stopped: in {"tipo":"Offer"} the value's
    // closing quote is character 15. A repeated tag is reported at the end of the second key,
    // character 22. Errors in the other fields are reported at the end of the text, even when the
    // bad value stands earlier, so those rows can leave the column out.
    const Caso casos[] = {
        {"{}", "missing field `tipo`", 2},
        {R"({"tipo":"offer","tipo":"offer","session_id":")" + sid + R"(","sdp":""})",
         "duplicate field `tipo`", 22},
        {R"({"tipo":"Offer"})",
         "unknown variant `Offer`, expected one of `code_assigned`, `connect_request`, `offer`, "
         "`ice_candidate`, `session_ended`, `error`",
         15},
        // The unknown tag refuses before the rest is read, broken JSON and all.
        {R"({"tipo":"nada", ])",
         "unknown variant `nada`, expected one of `code_assigned`, "
         "`connect_request`, `offer`, `ice_candidate`, `session_ended`, "
         "`error`",
         14},
        {R"({"tipo":5})", "invalid type: integer `5`, expected variant identifier", 10},
        {R"({"tipo":null})", "invalid type: null, expected variant identifier", 12},
        {R"("offer")",
         "invalid type: string \"offer\", expected internally tagged enum ServerToAgent", 7},
        {"12", "invalid type: integer `12`, expected internally tagged enum ServerToAgent", 2},
        {"true", "invalid type: boolean `true`, expected internally tagged enum ServerToAgent", 4},
        {"null", "invalid type: null, expected internally tagged enum ServerToAgent", 4},
        {R"(["offer"])", "invalid type: sequence, expected internally tagged enum ServerToAgent",
         1},
        {pedido("null"), "invalid type: null, expected struct TurnCredentials"},
        {pedido("\"x\""), "invalid type: string \"x\", expected struct TurnCredentials"},
        {pedido("[]"), "invalid type: sequence, expected struct TurnCredentials"},
        {R"({"tipo":"connect_request","session_id":")" + sid + R"(","viewer_label":"A"})",
         "missing field `turn`"},
        {pedido(turn_ok, R"(,"ja_atendendo":null)"), "invalid type: null, expected a sequence"},
        {pedido(turn_ok, R"(,"ja_atendendo":["a",1])"),
         "invalid type: integer `1`, expected a string"},
        {com_ttl("4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {com_ttl("-1"), "invalid value: integer `-1`, expected u32"},
        {com_ttl("3600.0"), "invalid type: floating point `3600.0`, expected u32"},
        {com_ttl("1e3"), "invalid type: floating point `1e3`, expected u32"},
        {pedido(R"({"urls":[],"username":"u","credential":"c"})"), "missing field `ttl_secs`"},
        {pedido(R"({"urls":[],"urls":[],"username":"u","credential":"c","ttl_secs":1})"),
         "duplicate field `urls`"},
        {candidato("65536"), "invalid value: integer `65536`, expected u16"},
        {candidato("\"1\""), "invalid type: string \"1\", expected u16"},
        {R"({"tipo":"offer","session_id":"abc","sdp":""})",
         "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 3"},
        {R"({"tipo":"offer","session_id":7,"sdp":""})",
         "invalid type: integer `7`, expected a formatted UUID string"},
        {R"({"tipo":"offer","session_id":")" + sid + R"(","sdp":"a","sdp":"b"})",
         "duplicate field `sdp`"},
        {R"({"tipo":"offer"})", "missing field `session_id`", 16},
        // Several missing: the first in declared order is named.
        {R"({"tipo":"code_assigned"})", "missing field `code`", 24},
        {R"({"tipo":"offer","session_id":")" + sid + R"(","sdp":""}{)", "trailing characters"},
        {R"({"tipo":"offer","session_id":")" + sid + R"(","sdp":""} x)", "trailing characters"},
    };
    for (const auto& c : casos) {
        auto r = ler_server_to_agent(c.texto);
        ASSERT_FALSE(r.has_value()) << c.texto;
        // A column of 0 stands for the length of the text: {"tipo":"offer"} has 16 characters, so
        // leaving out its 16 would give the same result.
        auto coluna = c.coluna != 0 ? c.coluna : c.texto.size();
        // The line is always 1 because no text in the table contains a line break.
        EXPECT_EQ(r.error().texto(), c.erro + " at line 1 column " + std::to_string(coluna))
            << c.texto;
    }
}

TEST(LerServerToAgent, JsonMalFormadoEhRecusado) {
    // The list covers empty and cut-off input, a byte that is not UTF-8, a byte order mark, a
    // trailing comma, single quotes, a raw tab inside a string and a comment after the object.
    for (std::string t : {"", "   ", "{", R"({"tipo":"offer",)", "{\"tipo\":\"of\xff\"}",
                          "\xEF\xBB\xBF{\"tipo\":\"error\",\"code\":\"\",\"message\":\"\"}",
                          R"({"tipo":"error","code":"","message":"",})", "{'tipo':1}",
                          R"({"tipo":"error","code":"a	b","message":""})",
                          R"({"tipo":"error","code":"","message":""} // x)"}) {
        auto r = ler_server_to_agent(t);
        ASSERT_FALSE(r.has_value()) << t;
        // The wording is left open here; the error only has to mention a line.
        EXPECT_NE(r.error().texto().find("line"), std::string::npos) << r.error().texto();
    }
}

TEST(LerServerToAgent, ErroNaoCarregaQuebrasDeLinhaDoValor) {
    // The JSON holds the escape \n, which decodes to a real line break in the tag. The error for
    // an unknown tag quotes the tag, so the break must not come through as it is.
    auto r = ler_server_to_agent("{\"tipo\":\"x\\ny\"}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto().find('\n'), std::string::npos);
}

TEST(LerServerToAgent, AninhamentoProfundoNaoDerrubaOLeitor) {
    // With 200000 levels, a reader that called itself once per level could run out of stack.
    std::string fundo(200000, '[');
    fundo += std::string(200000, ']');
    // Under an unknown key the nested value is skipped and the message is still accepted.
    auto r = ler_server_to_agent(R"({"tipo":"error","code":"c","message":"m","x":)" + fundo + "}");
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    // The same value in a known field is refused for its type, not for its depth.
    r = ler_server_to_agent(R"({"tipo":"error","code":)" + fundo + "}");
    ASSERT_FALSE(r.has_value());
    // The first 44 characters end at the word "at", so the position after it is not compared.
    EXPECT_EQ(r.error().texto().substr(0, 44), "invalid type: sequence, expected a string at");
}

TEST(SinalizacaoIdaEVolta, CandidatoEscritoELidoDeVolta) {
    // What the machine writes for ice_candidate and session_ended reads back with the same keys.
    for (auto cand : {IceCandidate{"c", std::nullopt, std::nullopt}, IceCandidate{"c", "", 0},
                      IceCandidate{"candidate:x \"q\"", "audio", 65535}}) {
        auto texto = escrito({AgentToServer::IceCandidate{SESSAO, cand}});
        auto lido = ler_server_to_agent(texto);
        ASSERT_TRUE(lido.has_value()) << lido.error().texto();
        EXPECT_EQ(*lido, (ServerToAgent{ServerToAgent::IceCandidate{SESSAO, cand}}));
    }
    // The line break at the end is escaped by the writer and must be a real one again after
    // reading.
    auto lido = ler_server_to_agent(escrito({AgentToServer::SessionEnded{SESSAO, "fim\n"}}));
    ASSERT_TRUE(lido.has_value());
    EXPECT_EQ(*lido, (ServerToAgent{ServerToAgent::SessionEnded{SESSAO, "fim\n"}}));
    // The name returned is the same text that stands under tipo in the JSON.
    EXPECT_EQ(tipo_mensagem(*lido), "session_ended");
}
