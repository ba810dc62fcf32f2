/*
 * Follows an event from its JSON text to the bytes a server receives. Table tests cover the parts
 * that need no network: the record's text, the off switch, the endpoint and the URL parser. The
 * fixture's tests post to a ServidorHttpTeste and compare three things: the returned result, the
 * recorded request and the log. Most drive postar_telemetria directly with a fake clock, while the
 * last two go through the public sender and the process-wide CONFIG_TELEMETRIA. A test that
 * expects HTTPS to succeed must trust the server's certificate before posting.
 */
#include "telemetry/telemetria.hpp"
#include "lib/tests/pastas_isoladas.hpp"
#include "telemetry/config_telemetria.hpp"
#include "telemetry/postar_telemetria.hpp"
#include "telemetry/tests/servidor_https_teste.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <future>

using namespace telvix;
using namespace telvix::app;
using teste::PastasIsoladas;
using teste::ServidorHttpTeste;
using namespace std::chrono_literals;

namespace {

// Fixed values, so expected text can be written out. The version, system and architecture must
// equal what the sender fills in by itself, because EventoAntesDaConfiguracaoEhDescartado compares
// a body it sent with this event.
EventoTelemetria evento_exemplo(std::optional<std::string> sessao = std::nullopt,
                                DetalhesTelemetria detalhes = {}) {
    return EventoTelemetria{
        "conexao_servidor_falhou", "1.6.3", "67e55044-10b1-426f-9247-bb680e5fe0c8",
        std::move(sessao),         "linux", "x86_64",
        std::move(detalhes)};
}

// Runs the tests' posts on a runtime of their own, with the log captured and the test's
// certificate trusted through the environment (the product keeps the system's trust store).
struct Telemetria : ::testing::Test {
    PastasIsoladas pastas;
    std::mutex m;
    // Guarded by m: posts log from the runtime's threads while the test reads. Use registros()
    // rather than this field.
    std::vector<std::string> linhas;
    RelogioFalso relogio;
    // Declared after the clock and the log lines, so it is destroyed before the things its posts
    // refer to.
    Runtime runtime{2, 1};

    void SetUp() override {
        log::desinstalar_para_testes();
        ASSERT_TRUE(log::instalar([this](std::string_view l) {
            std::lock_guard g(m);
            // Only the part after the time stamp.
            linhas.emplace_back(l.substr(l.find(' ') + 1));
        }));
    }
    // The runtime stops first, so no post is still logging or using the clock while the log
    // callback and the configuration are taken away.
    void TearDown() override {
        runtime.parar();
        log::desinstalar_para_testes();
        CONFIG_TELEMETRIA.limpar_para_testes();
    }
    // Returns a copy, which stays steady while later lines arrive.
    std::vector<std::string> registros() {
        std::lock_guard g(m);
        return linhas;
    }
    // OpenSSL takes its default trusted certificates from SSL_CERT_FILE. Call this before the post
    // that should succeed; without it the handshake with the test server fails.
    void confiar_em(const ServidorHttpTeste& s) {
        PastasIsoladas::escrever(pastas / "ca.pem", s.certificado_pem());
        pastas.definir("SSL_CERT_FILE", pastas / "ca.pem");
    }
    // Starts the post and returns at once, so a test can move the clock while the request is in
    // flight. The clock is passed by reference and must outlive the post.
    std::future<ResultadoHttp> iniciar_post(std::string url, std::string nome = "teste") {
        return boost::asio::co_spawn(
            runtime.executor(),
            postar_telemetria(std::move(url), evento_exemplo(), std::move(nome), relogio),
            boost::asio::use_future);
    }
    ResultadoHttp postar(std::string url, std::string nome = "teste") {
        auto f = iniciar_post(std::move(url), std::move(nome));
        // 20 real seconds. The fake clock stands still here, so the post's own time limit cannot
        // end it, and a stuck post would otherwise hang the test run.
        if (f.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "o post não terminou";
            return FalhaHttp{"travado"};
        }
        return f.get();
    }
};

}  // namespace

// The record's keys keep a fixed order, sessao_id is left out when absent, and detalhes is written
// as {} when empty. The comparison is on the exact text, not on parsed JSON.
TEST(JsonEvento, FormaDeFio) {
    struct Caso {
        EventoTelemetria evento;
        std::string esperado;
    };
    const std::string inicio =
        R"({"evento":"conexao_servidor_falhou","versao":"1.6.3","instalacao_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)";
    const std::string sistema = R"("os":"linux","arquitetura":"x86_64",)";
    DetalhesTelemetria fora_de_ordem;
    // Inserted before "categoria" but expected after it: the keys of detalhes come out sorted.
    fora_de_ordem["seguidas"] = 1;
    fora_de_ordem["categoria"] = "dns";
    DetalhesTelemetria aninhado;
    // Sorting goes by byte and reaches nested objects: "Z" (0x5A), "z" (0x7A), then "ç", whose
    // first byte is 0xC3. Inside "z", "a" precedes "b".
    aninhado["z"] = nlohmann::json{{"b", nullptr}, {"a", nlohmann::json::array({1, true, "x"})}};
    aninhado["Z"] = 2.5;
    aninhado["ç"] = "\"aspas\"\n";
    const std::vector<Caso> casos{
        {evento_exemplo(std::nullopt, fora_de_ordem),
         inicio + sistema + R"("detalhes":{"categoria":"dns","seguidas":1}})"},
        {evento_exemplo("8f2c1a3e-0000-4000-8000-000000000001"),
         inicio + R"("sessao_id":"8f2c1a3e-0000-4000-8000-000000000001",)" + sistema +
             R"("detalhes":{}})"},
        {evento_exemplo(std::nullopt, aninhado),
         inicio + sistema +
             "\"detalhes\":{\"Z\":2.5,\"z\":{\"a\":[1,true,\"x\"],\"b\":null},\"ç\":"
             "\"\\\"aspas\\\"\\n\"}}"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(json_evento(c.evento), c.esperado);

    auto invalido = evento_exemplo();
    // The byte 0xFF is not valid UTF-8 and must become U+FFFD instead of making the serializer
    // throw. The 19 bytes compared are 11 up to the opening quote of the value, 4 for "ruim", 3
    // for the replacement and 1 closing quote.
    invalido.evento = "ruim\xff";
    EXPECT_EQ(json_evento(invalido).substr(0, 19), "{\"evento\":\"ruim\xEF\xBF\xBD\"");
}

TEST(ConfigTelemetria, ChaveDeDesligarEEndpoint) {
    struct Chave {
        std::optional<std::string> valor;
        bool ativa;
    };
    // Off takes "false", "off" or "0" after trimming and ignoring case. The trim also removes the
    // no-break space U+00A0. Other values leave telemetry on, including an absent or empty one,
    // "00" and "no".
    for (const auto& c : std::vector<Chave>{{std::nullopt, true},
                                            {"false", false},
                                            {" OFF\t", false},
                                            {"\u00a0False\n", false},
                                            {"0", false},
                                            {"00", true},
                                            {"", true},
                                            {"no", true},
                                            {"true", true}}) {
        std::optional<std::string_view> v;
        if (c.valor)
            v = *c.valor;
        EXPECT_EQ(telemetria_ativa(v), c.ativa) << c.valor.value_or("(ausente)");
    }
    struct Url {
        std::string servidor;
        std::string endpoint;
    };
    for (const auto& c : std::vector<Url>{
             {"wss://sinal.exemplo.com.br///", "https://sinal.exemplo.com.br/api/telemetria"},
             {"ws://127.0.0.1:8080/", "http://127.0.0.1:8080/api/telemetria"},
             {"https://h", "https://h/api/telemetria"},
             {"", "/api/telemetria"},
             {"x-wss://h", "x-https://h/api/telemetria"}}) {
        EXPECT_EQ(endpoint_telemetria(c.servidor), c.endpoint) << c.servidor;
    }
}

TEST(ClienteHttp, AnaliseDeUrl) {
    struct Caso {
        std::string url;
        std::optional<DestinoHttp> esperado;
    };
    // The scheme ignores case, a missing or empty port means 443 or 80, the fragment is dropped
    // and IPv6 brackets are removed. Refused are other schemes, an empty host, user information,
    // and ports 0 and 65536. Spaces and line breaks are refused as well: a CR LF copied into the
    // request would begin a header of its own.
    const std::vector<Caso> casos{
        {"https://h.exemplo/api/telemetria",
         DestinoHttp{true, "h.exemplo", 443, "/api/telemetria"}},
        {"HTTP://127.0.0.1:8080/a?b=1#frag", DestinoHttp{false, "127.0.0.1", 8080, "/a?b=1"}},
        {"https://[::1]:9443", DestinoHttp{true, "::1", 9443, "/"}},
        {"http://h?x", DestinoHttp{false, "h", 80, "/?x"}},
        {"/api/telemetria", std::nullopt},
        {"ftp://h/x", std::nullopt},
        {"https:///x", std::nullopt},
        {"https://usuario:senha@h/x", std::nullopt},
        {"https://h:0/x", std::nullopt},
        {"https://h:65536/x", std::nullopt},
        {"https://h:/x", DestinoHttp{true, "h", 443, "/x"}},
        {"https://h/a b", std::nullopt},
        {"https://h/a\r\nX-Injetado: 1", std::nullopt},
        {"https://[::1/x", std::nullopt},
    };
    for (const auto& c : casos) {
        auto r = analisar_url_http(c.url);
        EXPECT_EQ(r.has_value(), c.esperado.has_value()) << c.url;
        // EXPECT_EQ above does not stop the test, so both sides are checked again before they are
        // dereferenced.
        if (r && c.esperado) {
            EXPECT_EQ(*r, *c.esperado) << c.url;
        }
    }
}

TEST_F(Telemetria, StatusDeSucessoNadaRegistraEPedidoTemSoOsCabecalhosDevidos) {
    ServidorHttpTeste servidor(true, 204);
    confiar_em(servidor);
    for (unsigned status : {200u, 204u, 299u}) {
        // Changing the status between posts works because postar returns once the previous answer
        // has been received.
        servidor.definir_status(status);
        auto r = postar(servidor.url());
        // ASSERT, because std::get on the other alternative would throw.
        ASSERT_TRUE(std::holds_alternative<RespostaHttp>(r)) << status;
        EXPECT_EQ(std::get<RespostaHttp>(r).status, status);
    }
    EXPECT_TRUE(registros().empty());
    auto pedidos = servidor.esperar_pedidos(3);
    ASSERT_EQ(pedidos.size(), 3u);
    EXPECT_EQ(servidor.conexoes(), 3u);  // nothing shared between events
    const auto& p = pedidos[0];
    EXPECT_EQ(p.metodo, "POST");
    EXPECT_EQ(p.alvo, "/api/telemetria");
    EXPECT_EQ(p.corpo, json_evento(evento_exemplo()));
    // The whole map is compared, so one extra header, such as a User-Agent, fails the test. The
    // host carries the port, since it is not the default one.
    std::map<std::string, std::string> esperados{
        {"host", "127.0.0.1:" + std::to_string(servidor.porta())},
        {"accept", "*/*"},
        {"content-type", "application/json"},
        {"content-length", std::to_string(p.corpo.size())}};
    EXPECT_EQ(p.cabecalhos, esperados);
}

TEST_F(Telemetria, RecusaDoServidorGeraUmWarn) {
    ServidorHttpTeste servidor(true);
    confiar_em(servidor);
    struct Caso {
        unsigned status;
        std::string exibido;
    };
    // A redirect counts as a refusal like any other, and a code without a known reason, such as
    // 599, still gets a text.
    for (const auto& c : std::vector<Caso>{{404, "404 Not Found"},
                                           {500, "500 Internal Server Error"},
                                           {302, "302 Found"},
                                           {599, "599 <unknown status code>"},
                                           {418, "418 I'm a teapot"}}) {
        servidor.definir_status(c.status);
        auto r = postar(servidor.url(), "app_iniciado");
        ASSERT_TRUE(std::holds_alternative<RespostaHttp>(r));
        auto l = registros();
        ASSERT_FALSE(l.empty());
        // The line is already there when the post's result is, so no wait is needed.
        EXPECT_EQ(l.back(),
                  " WARN telvix_app_lib::telemetry: servidor rejeitou telemetria "
                  "evento=app_iniciado status=" +
                      c.exibido + "\n");
    }
    EXPECT_EQ(registros().size(), 5u);
    // Five posts, five requests: a refusal leads to no second attempt.
    EXPECT_EQ(servidor.esperar_pedidos(5).size(), 5u);
}

// No confiar_em here: plain HTTP has no certificate to check.
TEST_F(Telemetria, HttpSemTlsTambemFunciona) {
    ServidorHttpTeste servidor(false, 404);
    auto r = postar(servidor.url());
    ASSERT_TRUE(std::holds_alternative<RespostaHttp>(r));
    EXPECT_EQ(std::get<RespostaHttp>(r).status, 404u);
    EXPECT_EQ(registros().size(), 1u);
}

TEST_F(Telemetria, ServidorMudoExpiraEmTresSegundosSemRepetir) {
    ServidorHttpTeste servidor(true, 0);
    confiar_em(servidor);
    auto futuro = iniciar_post(servidor.url());
    // Waiting for the request makes sure the post is under way before the clock moves.
    ASSERT_EQ(servidor.esperar_pedidos(1).size(), 1u);
    relogio.avancar(2999ms);
    // A zero wait just looks at the state: at 2999 ms the post must still be pending.
    EXPECT_EQ(futuro.wait_for(0s), std::future_status::timeout);
    // 2999 + 1 = 3000 ms, exactly the limit.
    relogio.avancar(1ms);
    // Real time this time: the runtime's thread needs a moment to notice the expiry and finish.
    ASSERT_EQ(futuro.wait_for(20s), std::future_status::ready);
    auto r = futuro.get();
    ASSERT_TRUE(std::holds_alternative<FalhaHttp>(r));
    EXPECT_EQ(std::get<FalhaHttp>(r).erro, "tempo esgotado");
    // Transport failures reach only DEBUG, which the log file never keeps.
    EXPECT_TRUE(registros().empty());
    EXPECT_EQ(servidor.esperar_pedidos(1).size(), 1u);
    EXPECT_EQ(servidor.conexoes(), 1u);
}

TEST_F(Telemetria, EndpointInvalidoOuServidorNaoConfiavelFalhamSemRegistro) {
    ServidorHttpTeste servidor(true);
    // None of these parses as an HTTP URL, so the post fails before it connects.
    for (std::string url :
         {"/api/telemetria", "ftp://127.0.0.1/x", "https://usuario@127.0.0.1/x"}) {
        auto r = postar(url);
        EXPECT_TRUE(std::holds_alternative<FalhaHttp>(r)) << url;
    }
    // The test's certificate is not in the system's trust store.
    auto r = postar(servidor.url());
    ASSERT_TRUE(std::holds_alternative<FalhaHttp>(r));
    // The failure has to come from the certificate check, not from the time limit.
    EXPECT_NE(std::get<FalhaHttp>(r).erro, "tempo esgotado");
    // Trusted, but issued for 127.0.0.1 and reached as "localhost".
    confiar_em(servidor);
    r = postar(servidor.url("localhost"));
    EXPECT_TRUE(std::holds_alternative<FalhaHttp>(r));
    EXPECT_TRUE(registros().empty());
    // Neither handshake got as far as a request.
    EXPECT_TRUE(servidor.esperar_pedidos(0).empty());
}

TEST_F(Telemetria, EventoAntesDaConfiguracaoEhDescartado) {
    ServidorHttpTeste servidor(true, 204);
    confiar_em(servidor);
    // Sent while the configuration is unset. It must be dropped, not kept for later: the one
    // request read below is "depois".
    enviar_evento_telemetria("antes", std::nullopt, {{"x", 1}});
    ASSERT_TRUE(CONFIG_TELEMETRIA.definir(
        ConfigTelemetria{servidor.url(), "67e55044-10b1-426f-9247-bb680e5fe0c8"}));
    enviar_evento_telemetria("depois", "8f2c1a3e-0000-4000-8000-000000000001",
                             {{"b", 2}, {"a", 1}});
    auto pedidos = servidor.esperar_pedidos(1);
    ASSERT_EQ(pedidos.size(), 1u);
    auto esperado = evento_exemplo("8f2c1a3e-0000-4000-8000-000000000001", {{"a", 1}, {"b", 2}});
    esperado.evento = "depois";
    // Details given as b, a arrive as a, b, and the installation id comes from the configuration
    // set above.
    EXPECT_EQ(pedidos[0].corpo, json_evento(esperado));
}

TEST_F(Telemetria, InicializacaoLigadaEDesligada) {
    ServidorHttpTeste servidor(true, 204);
    confiar_em(servidor);
    // Spaces and capitals are on purpose: the variable passes through the same trimming as in the
    // switch test.
    pastas.definir("TELVIX_TELEMETRIA_ATIVA", " Off ");
    inicializar_telemetria("wss://127.0.0.1:" + std::to_string(servidor.porta()),
                           [] { return true; });
    // Switched off, the configuration stays unset, which is what makes later events drop and lets
    // the second start below set it.
    EXPECT_EQ(CONFIG_TELEMETRIA.obter(), nullptr);
    EXPECT_EQ(registros(),
              std::vector<std::string>{" INFO telvix_app_lib::telemetry: telemetria desativada\n"});

    pastas.definir("TELVIX_TELEMETRIA_ATIVA", "00");
    // "00" is not an off value, so this start goes ahead. The slash at the end must not show up in
    // the endpoint.
    inicializar_telemetria("wss://127.0.0.1:" + std::to_string(servidor.porta()) + "/",
                           [] { return true; });
    const auto* config = CONFIG_TELEMETRIA.obter();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->endpoint, servidor.url());
    // The id in use is also the one on disk, without a trailing newline.
    EXPECT_EQ(PastasIsoladas::ler(pastas / "dados" / "telvix" / "install-id"),
              config->instalacao_id);
    auto pedidos = servidor.esperar_pedidos(1);
    ASSERT_EQ(pedidos.size(), 1u);
    auto corpo = nlohmann::json::parse(pedidos[0].corpo);
    EXPECT_EQ(corpo["evento"], "app_iniciado");
    EXPECT_EQ(corpo["instalacao_id"], config->instalacao_id);
    // The value comes from the callback passed to inicializar_telemetria, which returns true.
    EXPECT_EQ(corpo["detalhes"], (nlohmann::json{{"instalado", true}}));
    EXPECT_FALSE(corpo.contains("sessao_id"));
}
