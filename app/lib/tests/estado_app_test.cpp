/*
 * Checks the state the application shares between its parts: the pending request, the current
 * code, the list of host sessions and the channel to the agent. Each of these sits behind a lock
 * that can be poisoned, and messages travel through bounded queues whose sending end is stored in
 * the state while the test keeps the receiving end. The tests act through the free functions and
 * then look at both sides, what the state still holds and what came out of the queue. The fixture
 * installs a capturing logger around each test, so silence can be checked too.
 */
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"

#include <telvix/core/log.hpp>

#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

using namespace telvix;
using namespace telvix::app;

namespace {
// The generator is static, so it is seeded once and then shared by all the calls.
Uuid novo_id() {
    static boost::uuids::random_generator g;
    return g();
}

// The user name and credential are fixed, recognisable texts because the last test searches the
// log for exactly these two.
PedidoPendente pedido(const Uuid& id) {
    return PedidoPendente{
        TurnCredentials{
            {"turn:relay.example:3478"}, "usuario-turn", "credencial-secreta-turn", 600},
        id, "Agente Fulano"};
}

// An empty optional, which is what try_recv gives when nothing is waiting, counts as false, so the
// helper can take its result directly.
bool e_encerrar(const std::optional<MensagemHost>& m) {
    return m && std::holds_alternative<mensagem_host::Encerrar>(*m);
}

// Captures every line the logger would write, DEBUG included, to check what never appears.
struct EstadoComLog : ::testing::Test {
    EstadoApp estado;
    std::vector<std::string> linhas;
    void SetUp() override {
        // Clears a logger that an earlier test may have left behind before putting in one that
        // writes to this fixture's list.
        log::desinstalar_para_testes();
        log::instalar([this](std::string_view l) { linhas.emplace_back(l); });
    }
    // The installed function holds a pointer to this fixture, so it must be gone before the
    // fixture is destroyed.
    void TearDown() override { log::desinstalar_para_testes(); }

    // Registers a session and gives its receiving end.
    ReceptorHost registrar(const Uuid& id) {
        auto [tx, rx] = criar_fila_mensagens_host();
        auto g = estado.hosts.hosts.travar();
        // The sending end moves into the list and the test keeps no other. Dropping the list entry
        // therefore closes the queue, which is what the tests see through terminou.
        EXPECT_TRUE(registrar_host(*g, id, std::move(tx)));
        // The move is needed: rx is a structured binding, and those are not moved implicitly on
        // return.
        return std::move(rx);
    }
};
}  // namespace

TEST(EstadosIniciais, ValoresDoDesenho) {
    EstadoApp a;
    EXPECT_EQ(*a.pedido_pendente.travar(), std::nullopt);
    EXPECT_EQ(*a.codigo.travar(), std::nullopt);
    EXPECT_TRUE(a.hosts.hosts.travar()->empty());
    EXPECT_FALSE(a.hosts.agente.travar()->has_value());
    EXPECT_EQ(a.sessoes_viewer.load(), 0u);
    EXPECT_EQ(*a.pedido_admin.travar(), std::nullopt);

    EstadoDesktop d(true, false);
    EXPECT_TRUE(d.instalado);
    EXPECT_FALSE(d.iniciar_oculto);
    EXPECT_FALSE(d.encerrando);
    EXPECT_FALSE(d.exibir_solicitado);

    EstadoAtualizacao u;
    EXPECT_EQ(*u.resposta.travar(), std::nullopt);
}

TEST_F(EstadoComLog, LimparPedidoDeOutraSessaoNaoMexe) {
    auto id = novo_id();
    definir_pedido_pendente(estado, pedido(id));
    // The id of another session must leave the request in place, so a late clean-up for an old
    // session can't wipe a newer request.
    EXPECT_FALSE(limpar_pedido_pendente(estado, novo_id()));
    EXPECT_EQ(*estado.pedido_pendente.travar(), pedido(id));
    EXPECT_TRUE(limpar_pedido_pendente(estado, id));
    EXPECT_EQ(*estado.pedido_pendente.travar(), std::nullopt);
    // False also when nothing is pending, so true means that this very call removed the request.
    EXPECT_FALSE(limpar_pedido_pendente(estado, id));
}

TEST_F(EstadoComLog, DefinirPedidoSubstituiOAnterior) {
    auto a = novo_id(), b = novo_id();
    definir_pedido_pendente(estado, pedido(a));
    // There is a single slot: the second request takes the place of the first without any notice.
    definir_pedido_pendente(estado, pedido(b));
    EXPECT_EQ((*estado.pedido_pendente.travar())->session_id, b);
    definir_pedido_pendente(estado, std::nullopt);
    EXPECT_EQ(*estado.pedido_pendente.travar(), std::nullopt);
}

TEST_F(EstadoComLog, DuasEntradasDoMesmoIdEncerrarTiraSoAPrimeira) {
    auto id = novo_id();
    auto rx1 = registrar(id);
    // Registering an id twice is accepted and adds a second entry; the first one isn't replaced.
    auto rx2 = registrar(id);
    encerrar_sessao_host(estado, id);
    // Only the earliest entry is told to end and removed. The second receives nothing and stays in
    // the list.
    EXPECT_TRUE(e_encerrar(rx1.try_recv()));
    EXPECT_FALSE(rx2.try_recv());
    ASSERT_EQ(estado.hosts.hosts.travar()->size(), 1u);
    // The remaining entry is the second one, still reachable.
    enviar_para_host(estado, id, mensagem_host::Encerrar{});
    EXPECT_TRUE(e_encerrar(rx2.try_recv()));
}

TEST_F(EstadoComLog, EncerrarIdInexistenteNaoFazNada) {
    auto rx = registrar(novo_id());
    encerrar_sessao_host(estado, novo_id());
    EXPECT_EQ(estado.hosts.hosts.travar()->size(), 1u);
    EXPECT_FALSE(rx.try_recv());
}

TEST_F(EstadoComLog, CaixaCheiaDescartaComLinhaDebugESessaoContinua) {
    auto id = novo_id();
    auto rx = registrar(id);
    for (int i = 0; i < 64; ++i)
        enviar_para_host(estado, id, mensagem_host::Offer{"sdp" + std::to_string(i), id});
    EXPECT_EQ(rx.tamanho(), 64u);
    // The queue holds 64 messages. When it is full the new one is lost and the old ones stay, so
    // "sdp0" is still at the front below and the session can still be found.
    enviar_para_host(estado, id, mensagem_host::Offer{"a mais", id});
    EXPECT_EQ(rx.tamanho(), 64u);
    // The DEBUG line is below the logger's minimum level, so it is never written.
    EXPECT_TRUE(linhas.empty());
    EXPECT_TRUE(sessao_host_por_id(estado, id).has_value());
    auto primeira = rx.try_recv();
    ASSERT_TRUE(primeira);
    EXPECT_EQ(std::get<mensagem_host::Offer>(*primeira).sdp, "sdp0");
}

TEST_F(EstadoComLog, IdDesconhecidoDescartaSemLog) {
    auto rx = registrar(novo_id());
    enviar_para_host(estado, novo_id(), mensagem_host::Encerrar{});
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(linhas.empty());
}

TEST_F(EstadoComLog, IceCandidateSemCamposOpcionaisChegaIgual) {
    auto id = novo_id();
    auto rx = registrar(id);
    IceCandidate c{"candidate:1 1 udp 1 127.0.0.1 5000 typ host", std::nullopt, std::nullopt};
    enviar_para_host(estado, id, c);
    auto m = rx.try_recv();
    ASSERT_TRUE(m);
    // A reference into m, so m has to stay alive while the fields are checked.
    auto& recebido = std::get<mensagem_host::IceCandidate>(*m);
    EXPECT_EQ(recebido, c);
    EXPECT_FALSE(recebido.sdpMid);
    EXPECT_FALSE(recebido.sdpMLineIndex);
}

TEST_F(EstadoComLog, SessaoComCaixaFechadaNaoEEncontradaEmboraNaLista) {
    auto id = novo_id();
    { auto rx = registrar(id); }  // the host session ended: its receiving end is gone
    // A closed receiving end doesn't remove the entry: the list still counts one, while the lookup
    // treats the session as gone. The size of the list is therefore not the number of live
    // sessions.
    EXPECT_EQ(estado.hosts.hosts.travar()->size(), 1u);
    EXPECT_FALSE(sessao_host_por_id(estado, id));
    enviar_para_host(estado, id, mensagem_host::Encerrar{});  // silently dropped
    EXPECT_TRUE(linhas.empty());
}

TEST_F(EstadoComLog, EncerrarTodasEmListaVaziaNaoFazNada) {
    encerrar_todas_sessoes_host(estado);
    EXPECT_TRUE(estado.hosts.hosts.travar()->empty());
}

TEST_F(EstadoComLog, EncerrarTodasTiraTudoEAvisaNaOrdem) {
    auto a = novo_id(), b = novo_id();
    auto rxa = registrar(a);
    auto rxb = registrar(b);
    // Fills the second queue to its 64 places so that the closing message finds no room there. The
    // entry must be removed all the same.
    for (int i = 0; i < 64; ++i)
        enviar_para_host(estado, b, mensagem_host::Encerrar{});
    encerrar_todas_sessoes_host(estado);
    EXPECT_TRUE(estado.hosts.hosts.travar()->empty());
    EXPECT_TRUE(e_encerrar(rxa.try_recv()));
    EXPECT_FALSE(rxa.try_recv());
    EXPECT_TRUE(rxa.terminou());    // its last sending end was released
    EXPECT_EQ(rxb.tamanho(), 64u);  // full: the Encerrar was dropped
}

TEST_F(EstadoComLog, CanalDoAgenteSubstituidoELimpo) {
    auto [tx1, rx1] = criar_fila_saida_agente();
    registrar_canal_agente(estado, std::move(tx1));
    auto id = novo_id();
    EXPECT_TRUE(enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{id}}));
    auto m = rx1.try_recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, AgentToServer{AgentToServer::AcceptConnection{id}});

    // An empty optional clears the channel. The stored sending end is released, so the old
    // receiver sees the end of the queue, and sending reports false until a new channel is
    // registered.
    registrar_canal_agente(estado, std::nullopt);
    EXPECT_TRUE(rx1.terminou());  // the previous sending end was released
    EXPECT_FALSE(enviar_ao_agente(estado, AgentToServer{AgentToServer::RejectConnection{id}}));

    auto [tx2, rx2] = criar_fila_saida_agente();
    registrar_canal_agente(estado, std::move(tx2));
    EXPECT_TRUE(enviar_ao_agente(estado, AgentToServer{AgentToServer::RejectConnection{id}}));
}

TEST_F(EstadoComLog, FilaDoAgenteCheiaOuFechadaRecusa) {
    auto [tx, rx] = criar_fila_saida_agente();
    registrar_canal_agente(estado, std::move(tx));
    auto id = novo_id();
    // The agent's queue takes 32 messages and the 33rd is refused. Unlike enviar_para_host, whose
    // losses are silent for the caller, this function reports the refusal in its result.
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{id}}));
    EXPECT_FALSE(enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{id}}));
    rx.close();
    EXPECT_FALSE(enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{id}}));
}

TEST_F(EstadoComLog, DefinirCodigo) {
    definir_codigo(estado, "123456789");
    EXPECT_EQ(*estado.codigo.travar(), "123456789");
    definir_codigo(estado, std::nullopt);
    EXPECT_EQ(*estado.codigo.travar(), std::nullopt);
}

// Poisoned locks: every accessor takes its fallback.
TEST_F(EstadoComLog, TravasEnvenenadasTomamOsSubstitutos) {
    auto id = novo_id();
    auto rx = registrar(id);
    auto [txa, rxa] = criar_fila_saida_agente();
    registrar_canal_agente(estado, std::move(txa));
    definir_codigo(estado, "111111111");
    definir_pedido_pendente(estado, pedido(id));

    // Poisoning comes after the set-up, because the same functions that filled the state would
    // refuse to do so afterwards.
    estado.hosts.hosts.envenenar_para_testes();
    estado.hosts.agente.envenenar_para_testes();
    estado.codigo.envenenar_para_testes();
    estado.pedido_pendente.envenenar_para_testes();

    // The session is registered and its receiver is alive, yet the lookup finds nothing: a
    // poisoned list is treated as if the id were unknown.
    EXPECT_FALSE(sessao_host_por_id(estado, id));
    enviar_para_host(estado, id, mensagem_host::Encerrar{});
    EXPECT_FALSE(rx.try_recv());
    encerrar_sessao_host(estado, id);
    encerrar_todas_sessoes_host(estado);
    EXPECT_FALSE(rx.try_recv());
    // travar still gives access to a poisoned value, which lets the test see that nothing was
    // removed.
    EXPECT_EQ(estado.hosts.hosts.travar()->size(), 1u);
    // True here does not mean that an entry went away; the list still has one afterwards. Callers
    // can't take the result as proof of removal.
    EXPECT_TRUE(remover_host(estado, id));
    EXPECT_EQ(estado.hosts.hosts.travar()->size(), 1u);

    auto [txb, rxb] = criar_fila_saida_agente();
    registrar_canal_agente(estado, std::move(txb));
    EXPECT_TRUE(rxb.terminou());   // the given one was released
    EXPECT_FALSE(rxa.terminou());  // the stored one stays
    EXPECT_FALSE(enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{id}}));
    EXPECT_FALSE(rxa.try_recv());

    // Writes are dropped without a sign to the caller, and the value from before the poisoning
    // stays.
    definir_codigo(estado, "222222222");
    EXPECT_EQ(*estado.codigo.travar(), "111111111");
    definir_pedido_pendente(estado, std::nullopt);
    EXPECT_EQ(*estado.pedido_pendente.travar(), pedido(id));
    // The id matches the stored request, so the false comes from the lock alone.
    EXPECT_FALSE(limpar_pedido_pendente(estado, id));
    EXPECT_EQ(*estado.pedido_pendente.travar(), pedido(id));
}

TEST_F(EstadoComLog, ExcecaoDentroDaSecaoEnvenena) {
    // The guard is destroyed while the exception is leaving the block, and that marks the lock as
    // poisoned. The write made before the throw is not undone.
    EXPECT_THROW(
        {
            auto g = estado.codigo.travar();
            *g = "x";
            throw std::runtime_error("falha no meio");
        },
        std::runtime_error);
    EXPECT_TRUE(estado.codigo.envenenado());
    definir_codigo(estado, "y");
    // "x" from the interrupted block is still there, and the later "y" was refused.
    EXPECT_EQ(*estado.codigo.travar(), "x");
}

TEST_F(EstadoComLog, CredenciaisTurnNuncaChegamAoLog) {
    log::desinstalar_para_testes();
    linhas.clear();
    // Everything, DEBUG included, for this check.
    log::instalar([this](std::string_view l) { linhas.emplace_back(l); });
    auto id = novo_id();
    auto rx = registrar(id);
    definir_pedido_pendente(estado, pedido(id));
    // 70 messages against a capacity of 64, so the last six are dropped and the path that builds a
    // log line for a lost message runs too.
    for (int i = 0; i < 70; ++i)
        enviar_para_host(estado, id, mensagem_host::Encerrar{});
    limpar_pedido_pendente(estado, id);
    encerrar_todas_sessoes_host(estado);
    for (const auto& l : linhas) {
        EXPECT_EQ(l.find("credencial-secreta-turn"), std::string::npos) << l;
        EXPECT_EQ(l.find("usuario-turn"), std::string::npos) << l;
    }
}
