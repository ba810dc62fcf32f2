/*
 * Runs the signalling server inside the test process on a free loopback port and checks its
 * answers over real WebSocket and HTTP connections. The fixture starts a fresh server for each
 * test and runs its io_context on a second thread, while the test thread plays machines and
 * viewers with blocking clients that own their io_context. The captured log is written through the
 * server's callback, so it is guarded by a mutex. Replies queue up per connection, so a test has
 * to read them in the order they were sent, including those it does not check.
 */
#include "sinalizacao/servidor.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

using namespace telvix::ferramentas;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;

namespace {

// A blocking WebSocket client. receber has no deadline, so call it only when a message is due. io_
// is declared before ws_ because the stream is built on it and must be destroyed first.
class Cliente {
  public:
    Cliente(std::uint16_t porta, const std::string& caminho) : ws_(io_) {
        asio::ip::tcp::resolver r(io_);
        asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(porta)));
        ws_.handshake("127.0.0.1", caminho);
    }
    void enviar(const json& j) { enviar_texto(j.dump()); }
    // Sends the text as it is, which lets a test send something that is not JSON.
    void enviar_texto(const std::string& t) {
        ws_.text(true);
        ws_.write(asio::buffer(t));
    }
    json receber() {
        // A fresh buffer per call loses nothing: read stops at the end of one message, and bytes
        // of the next one stay inside the stream.
        beast::flat_buffer b;
        ws_.read(b);
        return json::parse(beast::buffers_to_string(b.data()));
    }
    void fechar() { ws_.close(beast::websocket::close_code::normal); }

  private:
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
};

// One plain HTTP request on its own connection; gives the response's status.
unsigned pedir_http(std::uint16_t porta, http::request<http::string_body> req) {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.expires_after(std::chrono::seconds(30));
    asio::ip::tcp::resolver r(io);
    s.connect(r.resolve("127.0.0.1", std::to_string(porta)));
    // HTTP/1.1 requires a Host field. The request was taken by value, so the caller's copy stays
    // unchanged.
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> resp;
    http::read(s, b, resp);
    return resp.result_int();
}

http::request<http::string_body> post_telemetria(std::string corpo,
                                                 std::string tipo = "application/json") {
    http::request<http::string_body> req{http::verb::post, "/api/telemetria", 11};
    req.set(http::field::content_type, tipo);
    req.body() = std::move(corpo);
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    return req;
}

// Member order matters: srv is declared after io, the mutex and the log, so it is destroyed before
// the things it uses.
struct Servidor : ::testing::Test {
    asio::io_context io;
    std::mutex mutex_log;
    std::vector<std::string> log;
    // Returns a copy made under the lock, so the caller can compare it while the server thread
    // goes on logging.
    std::vector<std::string> linhas_log() {
        std::lock_guard l(mutex_log);
        return log;
    }
    std::unique_ptr<ServidorSinalizacao> srv;
    std::thread t;
    std::uint16_t porta = 0;
    // Lets a derived fixture change the settings. It runs after the defaults below are filled in
    // and before the server is built; the log callback is set afterwards, so an override can't
    // replace it.
    virtual void configurar(ConfigServidor&) {}
    void SetUp() override {
        ConfigServidor c;
        c.senha_atendentes = "segredo";
        c.turn_urls = {"turn:127.0.0.1:3478"};
        c.turn_usuario = "u";
        c.turn_senha = "p";
        // Short enough for a test to sit through a real time-out; the default is 60 seconds.
        c.espera_cliente = std::chrono::milliseconds(300);
        configurar(c);
        c.registrar = [this](const std::string& linha) {
            std::lock_guard l(mutex_log);
            log.push_back(linha);
        };
        srv = std::make_unique<ServidorSinalizacao>(io, c);
        // iniciar comes before the thread starts: the port is then known to the test, and run()
        // finds the pending accept instead of returning at once for lack of work.
        porta = srv->iniciar();
        t = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        // The server keeps accepting, so run() would not return by itself; without the stop, join
        // would wait for ever.
        io.stop();
        t.join();
    }
    // Announces a machine with version 3, the lowest the default settings accept, and returns the
    // reply unchecked. The default id is fixed, so two calls on different connections pose as the
    // same machine.
    json hello(Cliente& m, const char* mid = "0b4c2e0e-8a8e-4e44-9a43-4d6f1f2a3b4c") {
        m.enviar({{"tipo", "hello"},
                  {"versao", 3},
                  {"hostname", "pc"},
                  {"os_version", "x"},
                  {"agent_version", "1.6.3"},
                  {"machine_id", mid}});
        return m.receber();
    }
    void destravar(Cliente& v) {
        v.enviar(
            {{"tipo", "unlock"}, {"password", "segredo"}, {"versao", 3}, {"app_versao", "1.6.3"}});
        // A failed ASSERT only leaves this helper, not the test that called it.
        ASSERT_EQ(v.receber()["tipo"], "unlocked");
    }
};

}  // namespace

TEST_F(Servidor, HelloRecebeCodigoEstavelPorMaquina) {
    std::string primeiro;
    {
        Cliente m(porta, "/ws/agent");
        auto r = hello(m);
        EXPECT_EQ(r["tipo"], "code_assigned");
        primeiro = r["code"];
        EXPECT_EQ(primeiro.size(), 9u);
        // The first connection is closed before the second opens, so the code has to outlive the
        // connection it was given on.
        m.fechar();
    }
    Cliente m2(porta, "/ws/agent");
    EXPECT_EQ(hello(m2)["code"], primeiro);
}

TEST_F(Servidor, VersaoAntigaRecebeVersionMismatch) {
    Cliente m(porta, "/ws/agent");
    // Version 2 is one below the default minimum of 3.
    m.enviar({{"tipo", "hello"},
              {"versao", 2},
              {"hostname", "pc"},
              {"os_version", "x"},
              {"agent_version", "1.0"},
              {"machine_id", nullptr}});
    auto r = m.receber();
    EXPECT_EQ(r["tipo"], "error");
    EXPECT_EQ(r["code"], "version_mismatch");
}

TEST_F(Servidor, DestravarConectarAceitarERepassar) {
    Cliente m(porta, "/ws/agent");
    std::string codigo = hello(m)["code"];
    Cliente v(porta, "/ws/viewer");

    // The code is valid here, so "locked" can only come from the missing unlock. Neither this
    // refusal nor the wrong password ends the connection: the same socket unlocks next.
    v.enviar({{"tipo", "connect_by_code"}, {"code", codigo}, {"atendente", "Ana"}});
    EXPECT_EQ(v.receber()["code"], "locked");
    v.enviar({{"tipo", "unlock"}, {"password", "errada"}});
    EXPECT_EQ(v.receber()["code"], "bad_password");
    destravar(v);

    v.enviar({{"tipo", "connect_by_code"}, {"code", "000000000"}, {"atendente", "Ana"}});
    EXPECT_EQ(v.receber()["reason"], "code_not_found");

    v.enviar({{"tipo", "connect_by_code"}, {"code", codigo}, {"atendente", "Ana"}});
    auto pend = v.receber();
    ASSERT_EQ(pend["tipo"], "connect_pending");
    auto pedido = m.receber();
    ASSERT_EQ(pedido["tipo"], "connect_request");
    // Both ends get the same session id, and every later message of the session carries it.
    EXPECT_EQ(pedido["session_id"], pend["session_id"]);
    EXPECT_EQ(pedido["viewer_label"], "Ana");
    EXPECT_EQ(pedido["turn"]["username"], "u");
    EXPECT_EQ(pedido["ja_atendendo"], json::array());
    std::string sid = pend["session_id"];

    // the client's desktop asks the person: the waiting agent is told
    m.enviar({{"tipo", "connect_progress"}, {"session_id", sid}, {"stage", "desktop_dialog"}});
    EXPECT_EQ(
        v.receber(),
        (json{{"tipo", "connect_progress"}, {"session_id", sid}, {"stage", "desktop_dialog"}}));

    m.enviar({{"tipo", "accept_connection"}, {"session_id", sid}});
    auto aceito = v.receber();
    EXPECT_EQ(aceito["tipo"], "connect_accepted");
    EXPECT_EQ(aceito["turn"]["urls"][0], "turn:127.0.0.1:3478");

    // Once accepted, messages pass both ways: the viewer's offer comes out at the machine, and the
    // machine's answer and candidate at the viewer.
    v.enviar({{"tipo", "offer"}, {"session_id", sid}, {"sdp", "v=0"}});
    EXPECT_EQ(m.receber()["sdp"], "v=0");
    m.enviar({{"tipo", "answer"}, {"session_id", sid}, {"sdp", "v=1"}});
    EXPECT_EQ(v.receber()["sdp"], "v=1");
    // The candidate is a nested object and is compared whole, so the relay must not flatten or
    // trim it.
    json cand = {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"},
                 {"sdpMid", "0"},
                 {"sdpMLineIndex", 0}};
    m.enviar({{"tipo", "ice_candidate"}, {"session_id", sid}, {"candidate", cand}});
    EXPECT_EQ(v.receber()["candidate"], cand);

    v.enviar({{"tipo", "disconnect"}, {"session_id", sid}});
    auto fim = m.receber();
    // The machine is not sent the viewer's "disconnect" itself but a "session_ended" that gives
    // the reason.
    EXPECT_EQ(fim["tipo"], "session_ended");
    EXPECT_EQ(fim["reason"], "viewer_disconnect");
}

TEST_F(Servidor, RecusaESemRespostaDoCliente) {
    Cliente m(porta, "/ws/agent");
    std::string codigo = hello(m)["code"];
    Cliente v(porta, "/ws/viewer");
    destravar(v);
    v.enviar({{"tipo", "connect_by_code"}, {"code", codigo}, {"atendente", nullptr}});
    std::string sid = v.receber()["session_id"];
    // Takes the connect_request off the machine's queue; left there, it would be read in place of
    // a later message.
    m.receber();
    m.enviar({{"tipo", "reject_connection"}, {"session_id", sid}});
    EXPECT_EQ(v.receber()["reason"], "refused");

    // the same socket serves the next request; this one times out
    v.enviar({{"tipo", "connect_by_code"}, {"code", codigo}, {"atendente", nullptr}});
    EXPECT_EQ(v.receber()["tipo"], "connect_pending");
    m.receber();
    // Nobody answers this request, so the read blocks until the configured 300 ms run out. Both
    // sides are then told.
    EXPECT_EQ(v.receber()["reason"], "timeout");
    auto fim = m.receber();
    EXPECT_EQ(fim["tipo"], "session_ended");
    EXPECT_EQ(fim["reason"], "timeout");
}

TEST_F(Servidor, MensagensMalformadasSaoRecusadasSemDerrubar) {
    Cliente m(porta, "/ws/agent");
    hello(m);
    // The cases go from broken JSON, through JSON that is not an object and a "tipo" that is
    // missing or not a string, to well-formed messages with an unknown session or type. All use
    // one connection, so each error must leave it open for the next.
    for (const char* ruim :
         {"{", "[]", "42", "{\"tipo\":5}", "{\"sem\":\"tipo\"}",
          "{\"tipo\":\"answer\",\"session_id\":\"nada\"}", "{\"tipo\":\"xyz\"}"}) {
        m.enviar_texto(ruim);
        EXPECT_EQ(m.receber()["tipo"], "error") << ruim;
    }
    Cliente v(porta, "/ws/viewer");
    destravar(v);
}

namespace {
// SetUp calls this override, so the server is built with the low limit.
struct ServidorDoisPedidos : Servidor {
    void configurar(ConfigServidor& c) override { c.max_pedidos = 2; }
};
}  // namespace

TEST_F(ServidorDoisPedidos, PedidosAlemDoLimiteRecebemRateLimited) {
    Cliente v(porta, "/ws/viewer");
    destravar(v);
    // Requests that find no machine count too: these two use up the limit of 2, and the third is
    // refused before its code matters.
    for (int i = 0; i < 2; ++i) {
        v.enviar({{"tipo", "connect_by_code"}, {"code", "000000000"}, {"atendente", "Ana"}});
        EXPECT_EQ(v.receber()["reason"], "code_not_found");
    }
    v.enviar({{"tipo", "connect_by_code"}, {"code", "000000000"}, {"atendente", "Ana"}});
    auto r = v.receber();
    EXPECT_EQ(r["tipo"], "error");
    EXPECT_EQ(r["code"], "rate_limited");
    // an unknown "tipo" (a keep-alive the protocol does not have) is refused like any other
    v.enviar({{"tipo", "heartbeat"}});
    EXPECT_EQ(v.receber()["code"], "sessao_desconhecida");
}

TEST_F(Servidor, TelemetriaAceitaORegistroERegistraSoONomeDoEvento) {
    // The record carries a path with a person's name in it; the expected log line holds the event
    // name alone.
    json registro = {{"evento", "app_iniciado"},
                     {"versao", "1.6.3"},
                     {"instalacao_id", "0b4c2e0e-8a8e-4e44-9a43-4d6f1f2a3b4c"},
                     {"os", "windows"},
                     {"arquitetura", "x86_64"},
                     {"detalhes", {{"instalado", false}, {"caminho", "/home/ana/segredo"}}}};
    EXPECT_EQ(pedir_http(porta, post_telemetria(registro.dump())), 204u);
    // Control characters are dropped and printable ones kept: the newline, the escape and U+0085
    // vanish while "[31m" stays. An event name therefore can't start a second log line.
    registro["evento"] = "linha\nfalsa\x1b[31m\u0085!";
    EXPECT_EQ(
        pedir_http(porta, post_telemetria(registro.dump(), "application/json; charset=utf-8")),
        204u);
    // "é" takes two bytes in UTF-8, the 64th and 65th here, so a cut after 64 bytes would split
    // it. The expected line drops it whole and ends in "…".
    registro["evento"] = std::string(63, 'a') + "é" + std::string(100, 'b');
    EXPECT_EQ(pedir_http(porta, post_telemetria(registro.dump())), 204u);
    // The log is read as soon as the last 204 arrives, so each line must be written before its
    // answer goes out.
    EXPECT_EQ(linhas_log(),
              (std::vector<std::string>{"telemetria: app_iniciado", "telemetria: linhafalsa[31m!",
                                        "telemetria: " + std::string(63, 'a') + "…"}));
}

TEST_F(Servidor, TelemetriaMalFormadaOuGrandeDemaisERecusadaSemRegistro) {
    struct Caso {
        http::request<http::string_body> req;
        unsigned status;
    };
    http::request<http::string_body> get{http::verb::get, "/api/telemetria", 11};
    auto grande = post_telemetria("");
    // Announces 1048576 bytes and sends none, so the 413 has to come from the header alone; a
    // server waiting for the body would not answer.
    grande.set(http::field::content_length, std::to_string(1 << 20));  // the body never follows
    // the whole body sent: the answer still arrives, the connection is not reset under it
    auto enviado = post_telemetria(R"({"evento":")" + std::string(1 << 20, 'x') + R"("})");
    std::vector<Caso> casos{
        {get, 405},
        {post_telemetria(R"({"evento":"x"})", "text/plain"), 415},
        {post_telemetria("{"), 400},
        {post_telemetria(R"(["evento"])"), 400},
        {post_telemetria(R"({"evento":5})"), 400},
        {post_telemetria(R"({"detalhes":{}})"), 400},
        {grande, 413},
        {enviado, 413},
    };
    // pedir_http gets a copy of the request, so the body is still there for the failure message,
    // cut to 40 bytes because one case is over a megabyte.
    for (auto& c : casos)
        EXPECT_EQ(pedir_http(porta, c.req), c.status)
            << c.req.method_string() << " " << c.req.body().substr(0, 40);
    // None of the refused requests leaves a line, not even the valid record sent as text/plain.
    EXPECT_TRUE(linhas_log().empty());
    Cliente m(porta, "/ws/agent");  // the server goes on serving
    EXPECT_EQ(hello(m)["tipo"], "code_assigned");
}
