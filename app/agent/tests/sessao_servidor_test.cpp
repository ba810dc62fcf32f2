// The signalling client against the real loopback signalling server.
#include "agent/sessao_servidor.hpp"
#include "hosts/registro_hosts.hpp"
#include "lib/estado_app.hpp"
#include "sinalizacao/servidor.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <mutex>
#include <thread>

using namespace telvix;
using namespace telvix::app;
namespace asio = boost::asio;
namespace beast = boost::beast;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Stands in for the application and records what the session asks of it. The session runs on the
// client thread while the test looks on from its own, so the recorded lists are guarded by m. The
// state object does its own locking through com and travar.
class AmbienteFalso : public AmbienteAgente {
  public:
    explicit AmbienteFalso(Relogio& r) : relogio_(r) {}
    EstadoApp estado_;
    std::mutex m;
    std::vector<std::pair<std::string, json>> eventos;
    std::vector<bool> topo;
    std::vector<json> telemetria;
    std::uint32_t versao = 3;

    EstadoApp& estado() override { return estado_; }
    void emitir(std::string_view e, std::optional<json> p) override {
        std::lock_guard g(m);
        // An event without a payload is stored as a null JSON value.
        eventos.emplace_back(std::string(e), p.value_or(json()));
    }
    void janela_sempre_no_topo(bool a) override {
        std::lock_guard g(m);
        topo.push_back(a);
    }
    AgentToServer montar_hello() override {
        AgentToServer::Hello h;
        h.versao = versao;
        h.hostname = "teste";
        h.os_version = "Linux";
        h.agent_version = "1.6.3";
        h.machine_id = *ler_uuid("6f1c1d0e-2b3a-4c5d-8e9f-0a1b2c3d4e5f");
        return AgentToServer{h};
    }
    void enviar_telemetria(std::string_view e, json d) override {
        std::lock_guard g(m);
        // The event name is merged into the data, so that a test can look at a single object.
        d["evento"] = std::string(e);
        telemetria.push_back(d);
    }
    Relogio& relogio() override { return relogio_; }
    // Zero jitter keeps the waits exact, which the virtual clock test depends on when it steps 999
    // ms and then 1 ms.
    unsigned sortear_jitter_ms() override { return 0; }

    // Hands out a copy, so callers can walk the list without holding the lock. tem_evento must not
    // take m itself, because std::mutex is not recursive and this method locks it.
    std::vector<std::pair<std::string, json>> copia_eventos() {
        std::lock_guard g(m);
        return eventos;
    }
    bool tem_evento(const std::string& nome) {
        for (auto& [n, _] : copia_eventos())
            if (n == nome)
                return true;
        return false;
    }

  private:
    Relogio& relogio_;
};

// Polls every 5 ms and tries once more after the deadline, so a condition that came true during
// the last sleep still counts. The condition runs many times, so one with side effects has to keep
// what it already obtained.
template <class F>
bool esperar_ate(F f, std::chrono::milliseconds limite = 5000ms) {
    auto fim = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fim) {
        if (f())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// The machine code an environment's state holds ("" when none).
std::string codigo_de(AmbienteFalso& a) {
    // There are two layers to unwrap: the outer one is the result of com, the inner one the stored
    // code. Either being empty gives "".
    auto c = a.estado_.codigo.com([](auto& v) { return v; });
    return c && *c ? **c : "";
}

// An agent's page side, speaking /ws/viewer synchronously.
class Viewer {
  public:
    // Connects, shakes hands and unlocks, all blocking. The "unlocked" answer is consumed here, so
    // the first receber() of a test returns the reply to its own request. The password has to
    // match the one set in iniciar_servidor.
    explicit Viewer(std::uint16_t porta) : ws_(io_) {
        asio::ip::tcp::resolver r(io_);
        asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(porta)));
        ws_.handshake("127.0.0.1", "/ws/viewer");
        enviar(
            {{"tipo", "unlock"}, {"password", "segredo"}, {"versao", 3}, {"app_versao", "1.6.3"}});
        EXPECT_EQ(receber()["tipo"], "unlocked");
    }
    void enviar(const json& j) {
        ws_.text(true);
        ws_.write(asio::buffer(j.dump()));
    }
    json receber() {
        beast::flat_buffer b;
        ws_.read(b);
        return json::parse(beast::buffers_to_string(b.data()));
    }

  private:
    // Declared before ws_, which is built on it and must be destroyed first.
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
};

// Runs the real server and the client on separate io_contexts, each with its own thread, so the
// server can be torn down while the client keeps running. A test sets versao_minima, if it needs
// to, before iniciar_servidor, and starts the session after it, because the session's URL uses the
// port found there.
struct ClienteSinalizacao : ::testing::Test {
    // Held by pointer so that parar_servidor can destroy the context in the middle of a test.
    std::unique_ptr<asio::io_context> io_srv = std::make_unique<asio::io_context>();
    std::unique_ptr<ferramentas::ServidorSinalizacao> srv;
    std::thread t_srv;
    std::uint16_t porta = 0;
    asio::io_context io;
    std::thread t_cli;
    RelogioReal relogio;
    AmbienteFalso amb{relogio};
    std::uint32_t versao_minima = 3;

    void iniciar_servidor() {
        ferramentas::ConfigServidor c;
        c.senha_atendentes = "segredo";
        c.versao_minima = versao_minima;
        c.turn_urls = {"turn:127.0.0.1:3478"};
        c.turn_usuario = "u";
        c.turn_senha = "p";
        srv = std::make_unique<ferramentas::ServidorSinalizacao>(*io_srv, c);
        // The port is known before the thread starts, so a test can connect as soon as
        // iniciar_servidor returns.
        porta = srv->iniciar();
        t_srv = std::thread([this] { io_srv->run(); });
    }
    // Stops the server and drops its connections without a close frame.
    void parar_servidor() {
        // TearDown calls this again after a test that already stopped the server; the empty
        // pointer makes the second call do nothing.
        if (!io_srv)
            return;
        // The thread has to be joined before anything is destroyed, or a handler could still be
        // using the server. The server then goes before the context it was built on.
        io_srv->stop();
        if (t_srv.joinable())
            t_srv.join();
        srv.reset();
        io_srv.reset();
    }
    std::future<ResultadoSessao> iniciar_sessao() {
        // The coroutine is spawned before the thread starts, because run() returns at once when
        // there is no work. The future carries the session's result or its exception.
        auto f = asio::co_spawn(
            io, sessao_servidor(amb, "ws://127.0.0.1:" + std::to_string(porta) + "/ws/agent"),
            asio::use_future);
        t_cli = std::thread([this] { io.run(); });
        return f;
    }
    void TearDown() override {
        parar_servidor();
        // A session that is still open would keep run() busy and the join would never return, so
        // the context is stopped first.
        io.stop();
        if (t_cli.joinable())
            t_cli.join();
    }
    std::string codigo() { return codigo_de(amb); }
};

}  // namespace

TEST_F(ClienteSinalizacao, CodigoPedidoAprovacaoERepasseDaOffer) {
    iniciar_servidor();
    auto fim = iniciar_sessao();
    ASSERT_TRUE(esperar_ate([&] { return !codigo().empty(); }));
    auto ev = amb.copia_eventos();
    ASSERT_GE(ev.size(), 2u);
    // The order is fixed: the page hears "conectado" before it gets the code.
    EXPECT_EQ(ev[0], (std::pair<std::string, json>{"status", "conectado"}));
    EXPECT_EQ(ev[1], (std::pair<std::string, json>{"codigo", codigo()}));

    Viewer v(porta);
    v.enviar({{"tipo", "connect_by_code"}, {"code", codigo()}, {"atendente", "Ana"}});
    auto pend = v.receber();
    ASSERT_EQ(pend["tipo"], "connect_pending");
    std::string sid = pend["session_id"];
    ASSERT_TRUE(esperar_ate([&] { return amb.tem_evento("pedido"); }));
    auto pedido = amb.estado_.pedido_pendente.com([](auto& p) { return p; });
    ASSERT_TRUE(pedido && *pedido);
    EXPECT_EQ(texto_uuid((*pedido)->session_id), sid);
    EXPECT_EQ((*pedido)->turn.username, "u");
    // The incoming request has put the window on top, exactly once so far.
    EXPECT_EQ(amb.topo, std::vector<bool>{true});

    // A host session registers its inbox; the approval reaches the viewer; the offer the
    // viewer sends reaches that inbox.
    auto [tx_host, rx_host] = criar_fila_mensagens_host();
    {
        // The registry lock ends with this block. The session needs the registry to deliver the
        // offer, so the lock must not be held while the test waits.
        auto g = amb.estado_.hosts.hosts.travar();
        ASSERT_TRUE(registrar_host(*g, *ler_uuid(sid), tx_host));
    }
    ASSERT_TRUE(enviar_ao_agente(amb.estado_,
                                 AgentToServer{AgentToServer::AcceptConnection{*ler_uuid(sid)}}));
    EXPECT_EQ(v.receber()["tipo"], "connect_accepted");
    v.enviar({{"tipo", "offer"}, {"session_id", sid}, {"sdp", "v=0 oferta"}});
    v.enviar({{"tipo", "ice_candidate"},
              {"session_id", sid},
              {"candidate", {{"candidate", "candidate:1"}}}});
    std::optional<MensagemHost> m1, m2;
    // Messages already taken stay in m1 and m2 between polls, and m2 is tried only once m1 is
    // filled. That keeps the order of arrival, with the offer first and the candidate second.
    ASSERT_TRUE(esperar_ate(
        [&] { return (m1 || (m1 = rx_host.try_recv())) && (m2 || (m2 = rx_host.try_recv())); }));
    ASSERT_TRUE(std::holds_alternative<mensagem_host::Offer>(*m1));
    EXPECT_EQ(std::get<mensagem_host::Offer>(*m1).sdp, "v=0 oferta");
    ASSERT_TRUE(std::holds_alternative<IceCandidate>(*m2));
    // A field missing from the viewer's JSON arrives as an empty optional, not as an empty string.
    EXPECT_FALSE(std::get<IceCandidate>(*m2).sdpMid.has_value());

    // The viewer leaves: the server ends the session, the host gets Encerrar.
    v.enviar({{"tipo", "disconnect"}, {"session_id", sid}});
    std::optional<MensagemHost> m3;
    ASSERT_TRUE(esperar_ate([&] { return (m3 = rx_host.try_recv()).has_value(); }));
    EXPECT_TRUE(std::holds_alternative<mensagem_host::Encerrar>(*m3));

    // The server goes away without a close frame: the session ends with the read error.
    parar_servidor();
    // A bounded wait comes before get(), so a session that fails to end shows up as a failed test
    // and not as a hang.
    ASSERT_EQ(fim.wait_for(10s), std::future_status::ready);
    auto r = fim.get();
    ASSERT_FALSE(r.has_value());
    auto categoria = classificar_erro_conexao(r.error());
    // The dropped socket may be seen as an end of stream or as a reset, so both categories are
    // accepted.
    EXPECT_TRUE(categoria == "fechada" || categoria == "interrompida") << categoria;
}

TEST_F(ClienteSinalizacao, PedidoEncerradoPeloServidorLimpaOPendente) {
    iniciar_servidor();
    auto fim = iniciar_sessao();
    ASSERT_TRUE(esperar_ate([&] { return !codigo().empty(); }));
    {
        Viewer v(porta);
        v.enviar({{"tipo", "connect_by_code"}, {"code", codigo()}, {"atendente", nullptr}});
        EXPECT_EQ(v.receber()["tipo"], "connect_pending");
        ASSERT_TRUE(esperar_ate([&] { return amb.tem_evento("pedido"); }));
    }  // the viewer's socket closes before the client answered
    ASSERT_TRUE(esperar_ate([&] { return amb.tem_evento("fim_pedido"); }));
    auto pedido = amb.estado_.pedido_pendente.com([](auto& p) { return p; });
    EXPECT_FALSE(pedido && *pedido);
    // The window was raised for the request and lowered again when the request ended, although
    // nobody answered it.
    EXPECT_EQ(amb.topo, (std::vector<bool>{true, false}));
}

TEST_F(ClienteSinalizacao, VersaoRecusada) {
    // The fake environment sends version 3 in its hello, one below this minimum. It must be set
    // before the server starts, since iniciar_servidor copies it into the configuration.
    versao_minima = 4;
    iniciar_servidor();
    auto fim = iniciar_sessao();
    ASSERT_EQ(fim.wait_for(10s), std::future_status::ready);
    auto r = fim.get();
    ASSERT_TRUE(r.has_value());
    // A refused version is a normal result and not an error, which lets the reconnection policy
    // choose its long pause for it.
    EXPECT_EQ(*r, ResultadoSessaoServidor::VersaoRecusada);
    EXPECT_TRUE(amb.tem_evento("atualizacao_necessaria"));
}

TEST_F(ClienteSinalizacao, LacoLimpaOEstadoERecuaComRelogioVirtual) {
    // A port where nothing listens: every attempt is refused.
    asio::ip::tcp::acceptor a(*io_srv, {asio::ip::make_address("127.0.0.1"), 0});
    porta = a.local_endpoint().port();
    // Closing the acceptor frees the port again; it was opened just to obtain a number.
    a.close();
    RelogioFalso falso;
    AmbienteFalso amb2(falso);
    // A code as an earlier session would leave it, so that the clean-up has something to remove.
    definir_codigo(amb2.estado_, "123456789");
    ASSERT_EQ(codigo_de(amb2), "123456789");
    asio::co_spawn(io, laco_agente(amb2, "ws://127.0.0.1:" + std::to_string(porta) + "///"),
                   asio::detached);
    t_cli = std::thread([this] { io.run(); });
    auto telemetrias = [&] {
        std::lock_guard g(amb2.m);
        return amb2.telemetria.size();
    };
    // Waiting for the sleeper matters as much as the telemetry: the clock may move only once the
    // loop has begun its wait, or the step would not count towards it.
    ASSERT_TRUE(esperar_ate([&] { return telemetrias() == 1 && falso.esperando() == 1; }));
    {
        std::lock_guard g(amb2.m);
        EXPECT_EQ(amb2.telemetria[0]["categoria"], "recusada");
        EXPECT_EQ(amb2.telemetria[0]["seguidas"], 1);
        ASSERT_EQ(amb2.eventos.size(), 2u);
        EXPECT_EQ(amb2.eventos[0], (std::pair<std::string, json>{"status", "desconectado"}));
        EXPECT_EQ(amb2.eventos[1], (std::pair<std::string, json>{"fim_pedido", "desconectado"}));
    }
    EXPECT_EQ(codigo_de(amb2), "");
    // codigo_de gives "" for a missing code and for an empty one alike, so this checks that the
    // optional itself was cleared. A failed access counts as false.
    EXPECT_TRUE(amb2.estado_.codigo.com([](auto& c) { return !c.has_value(); }).value_or(false));
    // 999 ms is not enough for the first wait of 1 s; 1 s is.
    falso.avancar(999ms);
    // Real time passes here to give the client thread a chance to retry too early, which the next
    // check would notice.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(telemetrias(), 1u);
    falso.avancar(1ms);
    ASSERT_TRUE(esperar_ate([&] { return telemetrias() == 2 && falso.esperando() == 1; }));
    falso.avancar(2s);  // the second wait is 2 s; the third failure is not reported
    ASSERT_TRUE(esperar_ate([&] {
        std::lock_guard g(amb2.m);
        // Each failed attempt emits two events, so six mean the third attempt has failed. Events
        // are counted because the telemetry stays silent at that count.
        return amb2.eventos.size() == 6 && falso.esperando() == 1;
    }));
    EXPECT_EQ(telemetrias(), 2u);
}

// A server that answers the hello with garbage before the code: every bad frame is logged and
// dropped, and the connection carries on.
TEST_F(ClienteSinalizacao, MensagensMalformadasSaoDescartadas) {
    asio::io_context io_raw;
    asio::ip::tcp::acceptor a(io_raw, {asio::ip::make_address("127.0.0.1"), 0});
    porta = a.local_endpoint().port();
    // The server side is written by hand on a blocking socket, because the real server would not
    // send such frames.
    std::thread servidor([&] {
        beast::websocket::stream<asio::ip::tcp::socket> ws(io_raw);
        a.accept(ws.next_layer());
        ws.accept();
        beast::flat_buffer b;
        ws.read(b);
        const std::vector<std::string> corpus = {
            "",
            "{",
            "null",
            "[1,2]",
            R"({"tipo":"code_assigned"})",
            R"({"tipo":"code_assigned","code":7})",
            R"({"tipo":"nada"})",
            R"({"tipo":"offer","session_id":"não-é-uuid","sdp":"x"})",
            R"({"tipo":"connect_request","session_id":"6f1c1d0e-2b3a-4c5d-8e9f-0a1b2c3d4e5f"})",
            R"({"tipo":"error","message":"\ud800"})",
            std::string(200000, '['),
        };
        boost::system::error_code ec;
        ws.text(true);
        // Errors go into ec, since an exception leaving the thread's function would end the whole
        // test program.
        for (const auto& t : corpus)
            ws.write(asio::buffer(t), ec);
        ws.binary(true);
        ws.write(asio::buffer(std::string("\x01\x02\x03")), ec);
        ws.text(true);
        // A valid code at the end shows that the connection outlived everything sent before it.
        ws.write(
            asio::buffer(std::string(
                R"({"tipo":"code_assigned","code":"987654321","machine_id":"6f1c1d0e-2b3a-4c5d-8e9f-0a1b2c3d4e5f"})")),
            ec);
        ws.close(beast::websocket::close_code::normal, ec);
        for (;;) {
            ws.read(b, ec);
            if (ec)
                break;
        }
    });
    auto fim = iniciar_sessao();
    ASSERT_EQ(fim.wait_for(20s), std::future_status::ready);
    servidor.join();
    auto r = fim.get();
    ASSERT_TRUE(r.has_value()) << r.error().exibir();
    EXPECT_EQ(*r, ResultadoSessaoServidor::RecebeuCodigo);
    EXPECT_FALSE(amb.tem_evento("pedido"));
    auto ev = amb.copia_eventos();
    // Just "conectado" and "codigo": none of the bad frames reached the page as an event.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], (std::pair<std::string, json>{"codigo", "987654321"}));
}

// A server that stops answering (not even pings) without closing: the client notices the
// silence and ends the session as a failure, so that the loop reconnects.
TEST_F(ClienteSinalizacao, ServidorMudoEncerraComoFalha) {
    asio::io_context io_raw;
    asio::ip::tcp::acceptor a(io_raw, {asio::ip::make_address("127.0.0.1"), 0});
    porta = a.local_endpoint().port();
    // Keeps the server's socket open until the client has given up. If the thread ended sooner,
    // the client would see a closed connection in place of silence.
    std::promise<void> liberar;
    std::thread servidor([&, fim_espera = liberar.get_future()] {
        beast::websocket::stream<asio::ip::tcp::socket> ws(io_raw);
        a.accept(ws.next_layer());
        ws.accept();
        beast::flat_buffer b;
        // Beast answers pings while a read is in progress, so without a further read the client's
        // pings get no pong.
        ws.read(b);  // the hello; nothing is read or answered after it
        fim_espera.wait();
    });
    LimitesConexao lim;
    // Shortened from the default of 60 s, so pings go out after 1 s and the session ends after 2 s
    // without a frame.
    lim.silencio = 2s;
    auto f = asio::co_spawn(
        io, sessao_servidor(amb, "ws://127.0.0.1:" + std::to_string(porta) + "/ws/agent", lim),
        asio::use_future);
    t_cli = std::thread([this] { io.run(); });
    // The outcome is stored and the thread released and joined before any ASSERT, because an
    // ASSERT returns from the test and destroying a joinable thread terminates the program.
    const auto pronto = f.wait_for(30s);
    liberar.set_value();
    servidor.join();
    ASSERT_EQ(pronto, std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r.has_value());
}
