#include "sinalizacao/servidor.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <thread>

using namespace telvix::ferramentas;
namespace asio = boost::asio;
namespace beast = boost::beast;
using json = nlohmann::json;

namespace {

class Cliente {
  public:
    Cliente(std::uint16_t porta, const std::string& caminho) : ws_(io_) {
        asio::ip::tcp::resolver r(io_);
        asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(porta)));
        ws_.handshake("127.0.0.1", caminho);
    }
    void enviar(const json& j) { enviar_texto(j.dump()); }
    void enviar_texto(const std::string& t) {
        ws_.text(true);
        ws_.write(asio::buffer(t));
    }
    json receber() {
        beast::flat_buffer b;
        ws_.read(b);
        return json::parse(beast::buffers_to_string(b.data()));
    }
    void fechar() { ws_.close(beast::websocket::close_code::normal); }

  private:
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
};

struct Servidor : ::testing::Test {
    asio::io_context io;
    std::unique_ptr<ServidorSinalizacao> srv;
    std::thread t;
    std::uint16_t porta = 0;
    void SetUp() override {
        ConfigServidor c;
        c.senha_atendentes = "segredo";
        c.turn_urls = {"turn:127.0.0.1:3478"};
        c.turn_usuario = "u";
        c.turn_senha = "p";
        c.espera_cliente = std::chrono::milliseconds(300);
        srv = std::make_unique<ServidorSinalizacao>(io, c);
        porta = srv->iniciar();
        t = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        io.stop();
        t.join();
    }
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
        m.fechar();
    }
    Cliente m2(porta, "/ws/agent");
    EXPECT_EQ(hello(m2)["code"], primeiro);
}

TEST_F(Servidor, VersaoAntigaRecebeVersionMismatch) {
    Cliente m(porta, "/ws/agent");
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
    EXPECT_EQ(pedido["session_id"], pend["session_id"]);
    EXPECT_EQ(pedido["viewer_label"], "Ana");
    EXPECT_EQ(pedido["turn"]["username"], "u");
    EXPECT_EQ(pedido["ja_atendendo"], json::array());
    std::string sid = pend["session_id"];

    m.enviar({{"tipo", "accept_connection"}, {"session_id", sid}});
    auto aceito = v.receber();
    EXPECT_EQ(aceito["tipo"], "connect_accepted");
    EXPECT_EQ(aceito["turn"]["urls"][0], "turn:127.0.0.1:3478");

    v.enviar({{"tipo", "offer"}, {"session_id", sid}, {"sdp", "v=0"}});
    EXPECT_EQ(m.receber()["sdp"], "v=0");
    m.enviar({{"tipo", "answer"}, {"session_id", sid}, {"sdp", "v=1"}});
    EXPECT_EQ(v.receber()["sdp"], "v=1");
    json cand = {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"},
                 {"sdpMid", "0"},
                 {"sdpMLineIndex", 0}};
    m.enviar({{"tipo", "ice_candidate"}, {"session_id", sid}, {"candidate", cand}});
    EXPECT_EQ(v.receber()["candidate"], cand);

    v.enviar({{"tipo", "disconnect"}, {"session_id", sid}});
    auto fim = m.receber();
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
    m.receber();
    m.enviar({{"tipo", "reject_connection"}, {"session_id", sid}});
    EXPECT_EQ(v.receber()["reason"], "refused");

    // the same socket serves the next request; this one times out
    v.enviar({{"tipo", "connect_by_code"}, {"code", codigo}, {"atendente", nullptr}});
    EXPECT_EQ(v.receber()["tipo"], "connect_pending");
    m.receber();
    EXPECT_EQ(v.receber()["reason"], "timeout");
    auto fim = m.receber();
    EXPECT_EQ(fim["tipo"], "session_ended");
    EXPECT_EQ(fim["reason"], "timeout");
}

TEST_F(Servidor, MensagensMalformadasSaoRecusadasSemDerrubar) {
    Cliente m(porta, "/ws/agent");
    hello(m);
    for (const char* ruim :
         {"{", "[]", "42", "{\"tipo\":5}", "{\"sem\":\"tipo\"}",
          "{\"tipo\":\"answer\",\"session_id\":\"nada\"}", "{\"tipo\":\"xyz\"}"}) {
        m.enviar_texto(ruim);
        EXPECT_EQ(m.receber()["tipo"], "error") << ruim;
    }
    Cliente v(porta, "/ws/viewer");
    destravar(v);
}

TEST_F(Servidor, HeartbeatDoViewerDestravadoNaoTemResposta) {
    Cliente v(porta, "/ws/viewer");
    destravar(v);
    v.enviar({{"tipo", "heartbeat"}});
    v.enviar({{"tipo", "xyz"}});
    EXPECT_EQ(v.receber()["code"], "sessao_desconhecida");  // the heartbeat got no answer
}
