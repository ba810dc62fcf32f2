/*
 * Drives the commands that approve, refuse and steer support sessions against a real application
 * state, while the server's queue, the page's events and the session starter are recorded by the
 * fixture. rodar runs a command's coroutine on the test's own io_context and moves the fake clock
 * forward while something sleeps on it, so time limits pass without real waiting. An approval
 * needs a pending request and a registered server queue; the fake starter then answers through the
 * start signal, or stays silent, and the tests read back what the server, the page and the
 * registry got.
 */
#include "lib/comandos_atendimento.hpp"

#include "lib/eventos.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace telvix::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const std::string SID = "6f0c7b1e-0a4e-4c1a-9d3b-000000000001";

template <class F>
bool esperar_ate(F pred) {
    const auto fim = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < fim) {
        if (pred())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

// How the started session answers: success, a failure text, or nothing at all.
enum class Resposta { Sucesso, Falha, Nada };

// A test begins with a connected server queue, no pending request and a starter that succeeds. amb
// points into the fixture and its callbacks capture it, so neither may be used after the test
// ends.
struct Atendimento : ::testing::Test {
    asio::io_context io;
    RelogioFalso relogio;
    EstadoApp estado;
    // Taken by the callbacks that fill eventos and iniciadas. It is not recursive, so a test must
    // not hold it while it runs a command.
    std::mutex m;
    std::vector<std::string> eventos;
    std::vector<bool> topo;
    // Keeps what the starter was given, with the inbox and the signal sender, so that a test can
    // answer late or read what the session was told.
    std::vector<InicioSessaoHost> iniciadas;
    Resposta resposta = Resposta::Sucesso;
    CausaFalhaInicio causa = CausaFalhaInicio::Captura;  // of a Falha
    // The reading end of the queue through which estado reaches the server.
    ReceptorAgente saida;
    AmbienteAtendimento amb;

    void SetUp() override {
        amb.estado = &estado;
        amb.relogio = &relogio;
        // A null payload is recorded as the bare event name, any other as the name, a space and
        // the JSON; a text therefore appears with its JSON quotes, which the expected strings get
        // from dump().
        amb.emitir = [this](std::string_view n, const nlohmann::json& c) {
            std::lock_guard g(m);
            eventos.push_back(std::string(n) + (c.is_null() ? "" : " " + c.dump()));
        };
        amb.sempre_no_topo = [this](bool a) { topo.push_back(a); };
        amb.iniciar_sessao = [this](InicioSessaoHost i) {
            // The answer is sent within the starter's own call. With Nada neither branch sends,
            // and the sender lives on in iniciadas, so the approval has to run into its time
            // limit.
            if (resposta == Resposta::Sucesso)
                (void)i.sinal.try_send(SinalInicio{});
            if (resposta == Resposta::Falha)
                (void)i.sinal.try_send(SinalInicio(std::unexpected(FalhaInicio("falhou", causa))));
            std::lock_guard g(m);
            iniciadas.push_back(std::move(i));
        };
        conectar();
    }

    void conectar() {
        auto [tx, rx] = criar_fila_saida_agente();
        registrar_canal_agente(estado, std::move(tx));
        saida = std::move(rx);
    }
    void pendente(const std::string& sid = SID) {
        // sid must be a readable UUID, as the parsed value is used without a check.
        definir_pedido_pendente(estado,
                                PedidoPendente{TurnCredentials{}, *ler_uuid(sid), "Agente"});
    }
    template <class A>
    auto rodar(A aw) {
        // Runs one command to its end on this thread. Slices of 5 ms of the loop alternate with
        // one-second steps of the fake clock, taken only while something sleeps on it: a limit of
        // 12 s passes in about twelve steps. Times measured on that clock thus come in whole
        // steps. get() also rethrows whatever the coroutine threw.
        auto f = asio::co_spawn(io, std::move(aw), asio::use_future);
        // An io_context that ran out of work stays stopped; without this, a second command in the
        // same test would never run.
        io.restart();
        while (f.wait_for(0s) != std::future_status::ready) {
            io.run_for(5ms);
            if (relogio.esperando())
                relogio.avancar(1s);
        }
        return f.get();
    }
    std::vector<std::string> eventos_vistos() {
        std::lock_guard g(m);
        return eventos;
    }
    std::vector<AgentToServer> ao_servidor() {
        // Empties the queue, so a call returns only what was posted since the previous one; keep
        // the result to check it twice.
        std::vector<AgentToServer> r;
        while (auto v = saida.try_recv())
            r.push_back(*v);
        return r;
    }
    void registrar(const std::string& sid, RemetenteHost tx) {
        // Puts a session in the registry directly, without an approval. The lock is released on
        // return, before a command needs it.
        auto g = estado.hosts.hosts.travar();
        ASSERT_TRUE(registrar_host(*g, *ler_uuid(sid), std::move(tx)));
    }
};

TEST_F(Atendimento, AprovarAceitaQuandoASessaoInicia) {
    pendente();
    EXPECT_TRUE(rodar(aprovar(amb, SID)));
    EXPECT_EQ(eventos_vistos(), std::vector<std::string>{std::string(evento::ATENDENDO)});
    // The window leaves the top once, and no error or end event follows the one for the running
    // session.
    EXPECT_EQ(topo, std::vector<bool>{false});
    auto msgs = ao_servidor();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<AgentToServer::AcceptConnection>(msgs[0].valor));
    EXPECT_FALSE(estado.pedido_pendente.com([](auto& p) { return p.has_value(); }).value());
    EXPECT_TRUE(sessao_host_por_id(estado, *ler_uuid(SID)).has_value());
}

TEST_F(Atendimento, AprovarRecusaSemMudarNadaQuandoNaoCabe) {
    pendente();
    // Three obstacles in turn: an id that is no UUID, an id other than the pending one, and no
    // queue to the server. None may consume the request, emit an event or move the window.
    EXPECT_FALSE(rodar(aprovar(amb, "nao-e-uuid")));
    EXPECT_FALSE(rodar(aprovar(amb, "6f0c7b1e-0a4e-4c1a-9d3b-000000000002")));
    registrar_canal_agente(estado, std::nullopt);
    EXPECT_FALSE(rodar(aprovar(amb, SID)));
    EXPECT_TRUE(estado.pedido_pendente.com([](auto& p) { return p.has_value(); }).value());
    EXPECT_TRUE(eventos_vistos().empty());
    EXPECT_TRUE(topo.empty());
}

TEST_F(Atendimento, SessaoQueNaoIniciaERemovidaEOAgenteERecusado) {
    // Falha fails at once with the default cause, Captura; Nada runs into the start limit. The
    // page gets the same events and the same text for both.
    for (auto r : {Resposta::Falha, Resposta::Nada}) {
        SCOPED_TRACE(static_cast<int>(r));
        resposta = r;
        eventos.clear();
        pendente();
        EXPECT_FALSE(rodar(aprovar(amb, SID)));
        EXPECT_EQ(eventos_vistos(),
                  (std::vector<std::string>{std::string(evento::ATENDENDO),
                                            std::string(evento::ATENDIMENTO_FIM),
                                            std::string(evento::ATEND_ERRO) + " " +
                                                nlohmann::json(kTextoFalhaCaptura).dump()}));
        // A session that said why it failed tells the server itself, with its reason; one that
        // said nothing is refused from here.
        auto msgs = ao_servidor();
        if (r == Resposta::Falha) {
            EXPECT_TRUE(msgs.empty());
        } else {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0], (AgentToServer{AgentToServer::RejectConnection{*ler_uuid(SID)}}));
        }
        EXPECT_FALSE(sessao_host_por_id(estado, *ler_uuid(SID)).has_value());
        // The session that failed got Encerrar and its start signal finds nobody waiting.
        std::lock_guard g(m);
        // The entry of this round is the last one, since iniciadas keeps growing over the loop.
        auto& i = iniciadas.back();
        auto msg = i.inbox.try_recv();
        ASSERT_TRUE(msg);
        EXPECT_TRUE(std::holds_alternative<mensagem_host::Encerrar>(*msg));
        EXPECT_FALSE(i.sinal.try_send(SinalInicio{}));
    }
}

// What the desktop's own sharing session decided is told to the person in words of its own;
// only a capture that failed for another reason speaks of the monitor and the driver.
TEST_F(Atendimento, CadaCausaDeInicioFalhoTemOSeuTexto) {
    resposta = Resposta::Falha;
    const std::pair<CausaFalhaInicio, std::string_view> casos[] = {
        {CausaFalhaInicio::RecusadoNoDesktop,
         "O compartilhamento da tela foi recusado na janela do sistema, e o atendimento não "
         "começou. Se quiser ajuda, peça ao atendente para conectar de novo e escolha "
         "Compartilhar nessa janela."},
        {CausaFalhaInicio::SemPortal,
         "Este computador não tem o portal de compartilhamento de tela do desktop, que o Telvix "
         "usa numa sessão Wayland. Instale os pacotes xdg-desktop-portal e o portal do seu "
         "desktop (xdg-desktop-portal-gnome no GNOME, xdg-desktop-portal-kde no KDE Plasma) e "
         "tente de novo."},
        {CausaFalhaInicio::DialogoSemResposta,
         "A janela do sistema que pede para compartilhar a tela ficou sem resposta, e o "
         "atendimento não começou. Quando o atendente conectar de novo, escolha Compartilhar "
         "nessa janela."},
        {CausaFalhaInicio::Captura,
         "Não foi possível iniciar a captura de tela neste computador. Verifique o monitor, a "
         "sessão gráfica e o driver de vídeo."},
    };
    for (auto [c, texto] : casos) {
        SCOPED_TRACE(static_cast<int>(c));
        causa = c;
        eventos.clear();
        pendente();
        EXPECT_FALSE(rodar(aprovar(amb, SID)));
        ASSERT_FALSE(eventos_vistos().empty());
        // The error is the last event, after those for the start and the end of the session.
        EXPECT_EQ(eventos_vistos().back(),
                  std::string(evento::ATEND_ERRO) + " " + nlohmann::json(texto).dump());
        EXPECT_TRUE(ao_servidor().empty());
    }
}

// A session that asks the desktop, which shows the person its dialog: told on the way, then
// started (or, with `iniciar` false, silent from then on).
asio::awaitable<void> perguntar_ao_desktop(Relogio& relogio, RemetenteSinal sinal,
                                           std::chrono::seconds dialogo, bool iniciar) {
    (void)sinal.try_send(SinalInicio(EtapaInicio::DesktopPerguntando));
    // This sleep and the approval's limit run on the same fake clock, so the two are measured
    // against each other exactly.
    co_await relogio.dormir(dialogo);
    if (!iniciar)
        co_return;
    (void)sinal.try_send(SinalInicio(EtapaInicio::DesktopRespondeu));
    co_await relogio.dormir(10s);
    (void)sinal.try_send(SinalInicio{});
}

// The person's time at the desktop's dialog is theirs: the start limit stands still meanwhile
// and goes on after it; a dialog that nobody ends is given up past the person's time there.
TEST_F(Atendimento, ODialogoDoDesktopNaoContaNoPrazoDeInicio) {
    for (bool iniciar : {true, false}) {
        SCOPED_TRACE(iniciar);
        amb.iniciar_sessao = [this, iniciar](InicioSessaoHost i) {
            // The session runs as a coroutine of its own on the same loop, beside the approval
            // that waits for it. It takes a copy of the signal sender, because i is moved into
            // iniciadas just below.
            asio::co_spawn(io, perguntar_ao_desktop(relogio, i.sinal, 50s, iniciar),
                           asio::detached);
            std::lock_guard g(m);
            iniciadas.push_back(std::move(i));
        };
        eventos.clear();
        pendente();
        const auto antes = relogio.agora();
        EXPECT_EQ(rodar(aprovar(amb, SID)), iniciar);
        const auto levou = relogio.agora() - antes;
        // The waiting agent is told that the desktop asks the person, and when that is over.
        const auto id = *ler_uuid(SID);
        std::vector<AgentToServer> esperado{
            AgentToServer{AgentToServer::ConnectProgress{id, "desktop_dialog"}}};
        if (iniciar) {
            // 50 s at the dialog and 10 s after it are far past the 12 s limit, yet the session is
            // accepted: only the 10 s count.
            EXPECT_GE(levou, 60s);
            esperado.push_back(
                AgentToServer{AgentToServer::ConnectProgress{id, "desktop_answered"}});
            esperado.push_back(AgentToServer{AgentToServer::AcceptConnection{id}});
        } else {
            EXPECT_GE(levou, kPrazoDialogoDesktop + kFolgaDialogo);
            // The clock moves in whole seconds, so the end may be noticed a step late; the upper
            // bound leaves room for that.
            EXPECT_LT(levou, kPrazoDialogoDesktop + kFolgaDialogo + 2s);
            esperado.push_back(AgentToServer{AgentToServer::RejectConnection{id}});
        }
        EXPECT_EQ(ao_servidor(), esperado);
        // Both rounds use the same id: the session accepted in the first must be gone before the
        // second begins.
        remover_host(estado, *ler_uuid(SID));
    }
}

// A clock that, the first time it is read at or past `gatilho`, runs `ao_chegar` before it
// answers: the session's start signal that lands exactly as the approval's time runs out.
class RelogioComGatilho final : public Relogio {
  public:
    // Holds a reference, so the base clock must outlive this one.
    explicit RelogioComGatilho(RelogioFalso& base) : base_(base) {}
    Instante agora() const override {
        const auto t = base_.agora();
        std::function<void()> f;
        {
            // The callback is taken out under the lock but called after it is released, so it may
            // read this clock or arm it again without a deadlock. Clearing the trigger first makes
            // it fire once, even if the callback asks for the time.
            std::lock_guard g(m_);
            if (gatilho_ && t >= *gatilho_) {
                f = std::move(ao_chegar_);
                gatilho_.reset();
            }
        }
        if (f)
            f();
        // The caller gets the time read before the callback ran: the limit is over by this value,
        // while the signal has already been sent.
        return t;
    }
    std::chrono::system_clock::time_point agora_sistema() const override {
        return base_.agora_sistema();
    }
    // Sleeps go to the base clock, the one that rodar watches and advances.
    asio::awaitable<void> dormir(Duracao d) override { co_await base_.dormir(d); }
    void armar(Instante quando, std::function<void()> f) {
        // A trigger that has not fired yet is replaced.
        std::lock_guard g(m_);
        gatilho_ = quando;
        ao_chegar_ = std::move(f);
    }

  private:
    RelogioFalso& base_;
    // Mutable because agora() is const and still has to use up the trigger.
    mutable std::mutex m_;
    mutable std::optional<Instante> gatilho_;
    mutable std::function<void()> ao_chegar_;
};

// Whatever the order of the start signal and the end of the 12 s, the approval and the
// session agree: either the session started and the agent is accepted, or the session finds
// nobody waiting (and ends as "aprovacao_cancelada").
TEST_F(Atendimento, SinalQueChegaNoFimDoPrazoIniciaEAprovarConfirma) {
    resposta = Resposta::Nada;
    RelogioComGatilho relogio_gatilho(relogio);
    amb.relogio = &relogio_gatilho;
    std::optional<bool> entregue;
    // The fake clock stands still until rodar runs, so now plus kPrazoInicioHost is the moment the
    // approval's limit ends. By then the starter has run, and iniciadas has the entry the callback
    // answers through.
    relogio_gatilho.armar(relogio.agora() + kPrazoInicioHost, [&] {
        std::lock_guard g(m);
        entregue = iniciadas.back().sinal.try_send(SinalInicio{}).has_value();
    });
    pendente();
    const bool aprovado = rodar(aprovar(amb, SID));
    ASSERT_TRUE(entregue.has_value());
    // The send succeeded, so the approval was still listening; from here it has to count as
    // started.
    EXPECT_TRUE(*entregue);
    EXPECT_TRUE(aprovado) << "the session started, so the approval must not report a failure";
    auto msgs = ao_servidor();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<AgentToServer::AcceptConnection>(msgs[0].valor));
    EXPECT_EQ(eventos_vistos(), std::vector<std::string>{std::string(evento::ATENDENDO)});
    EXPECT_TRUE(sessao_host_por_id(estado, *ler_uuid(SID)).has_value());
}

TEST_F(Atendimento, PrazoQueTerminaAntesDoSinalDeixaASessaoSemNinguem) {
    resposta = Resposta::Nada;
    pendente();
    EXPECT_FALSE(rodar(aprovar(amb, SID)));
    std::lock_guard g(m);
    // The approval has given up, so a late signal cannot be delivered; that failed send is what
    // tells the session nobody waits.
    EXPECT_FALSE(iniciadas.back().sinal.try_send(SinalInicio{}));
    EXPECT_FALSE(sessao_host_por_id(estado, *ler_uuid(SID)).has_value());
}

TEST_F(Atendimento, QuartoPedidoERecusadoAoServidorEAPagina) {
    // Holds the reading ends, so that the three sessions stay live for the whole test.
    std::vector<ReceptorHost> vivos;
    for (int i = 0; i < 3; ++i) {
        auto [tx, rx] = criar_fila_mensagens_host();
        // The ids end in 010, 011 and 012, none of them the id of the pending request.
        registrar("6f0c7b1e-0a4e-4c1a-9d3b-00000000001" + std::to_string(i), std::move(tx));
        vivos.push_back(std::move(rx));
    }
    pendente();
    EXPECT_FALSE(rodar(aprovar(amb, SID)));
    EXPECT_EQ(eventos_vistos(),
              std::vector<std::string>{std::string(evento::ATEND_ERRO) + " " +
                                       nlohmann::json(kTextoLimiteAtendimentos).dump()});
    auto msgs = ao_servidor();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<AgentToServer::RejectConnection>(msgs[0].valor));
    // The limit is applied before anything starts: the request is used up, server and page are
    // both told, and the starter is not called.
    EXPECT_FALSE(estado.pedido_pendente.com([](auto& p) { return p.has_value(); }).value());
    EXPECT_TRUE(iniciadas.empty());
}

TEST_F(Atendimento, RecusarLimpaOPedidoEAvisaOServidor) {
    pendente();
    // An id that is no UUID changes nothing: no message, and the window stays where it is.
    EXPECT_FALSE(recusar(amb, "x"));
    EXPECT_TRUE(topo.empty());
    EXPECT_TRUE(ao_servidor().empty());
    auto recusa = [](const std::string& sid) {
        return std::vector<AgentToServer>{
            AgentToServer{AgentToServer::RejectConnection{*ler_uuid(sid)}}};
    };
    // Another session's id: refused at the server and the window leaves the top, while the
    // request on screen stays as it is.
    const std::string OUTRO = "6f1c1d0e-2b3a-4c5d-8e9f-000000000000";
    EXPECT_TRUE(recusar(amb, OUTRO));
    EXPECT_EQ(ao_servidor(), recusa(OUTRO));
    EXPECT_EQ(topo, std::vector<bool>{false});
    EXPECT_TRUE(estado.pedido_pendente.com([](auto& p) { return p.has_value(); }).value());
    EXPECT_TRUE(recusar(amb, SID));
    EXPECT_FALSE(estado.pedido_pendente.com([](auto& p) { return p.has_value(); }).value());
    EXPECT_EQ(ao_servidor(), recusa(SID));
    // Once answered, the same id is no longer pending; refusing it again is still posted.
    EXPECT_TRUE(recusar(amb, SID));
    EXPECT_EQ(ao_servidor(), recusa(SID));
    // One entry for each of the three refusals with a readable id; the first call, with "x", added
    // none.
    EXPECT_EQ(topo, (std::vector<bool>{false, false, false}));
}

TEST_F(Atendimento, RecusarSemConexaoLimpaOPedidoEDaFalso) {
    pendente();
    registrar_canal_agente(estado, std::nullopt);
    // False says that the server could not be told; the request is cleared and the window leaves
    // the top all the same.
    EXPECT_FALSE(recusar(amb, SID));
    EXPECT_FALSE(estado.pedido_pendente.com([](auto& p) { return p.has_value(); }).value());
    EXPECT_EQ(topo, std::vector<bool>{false});
}

TEST_F(Atendimento, EnviarControleContaSoQuemConfirmou) {
    // With no session registered there is nobody to confirm, so the answer is false.
    EXPECT_FALSE(rodar(enviar_controle(amb, "{}")));
    auto [tx1, rx1] = criar_fila_mensagens_host();
    auto [tx2, rx2] = criar_fila_mensagens_host();
    auto [tx3, rx3] = criar_fila_mensagens_host();
    registrar("6f0c7b1e-0a4e-4c1a-9d3b-000000000011", tx1);
    registrar("6f0c7b1e-0a4e-4c1a-9d3b-000000000012", tx2);
    registrar("6f0c7b1e-0a4e-4c1a-9d3b-000000000013", tx3);
    rx1.close();  // ended
    // The command waits for confirmations while rodar occupies this thread, so the sessions have
    // to answer from another one.
    std::thread sessoes([&] {
        // The second answers false, the third true.
        for (auto* rx : {&rx2, &rx3}) {
            // Reads rx2 first and then rx3, so the comparison below confirms with false and then
            // with true.
            auto msg = rx->recv_bloqueante();
            auto& e = std::get<mensagem_host::EnviarControle>(*msg);
            EXPECT_EQ(e.texto, "{\"t\":\"chat\"}");
            (void)e.confirmacao->try_send(rx == &rx3);
        }
    });
    // Of a closed session, a false and a true, the single true is enough.
    EXPECT_TRUE(rodar(enviar_controle(amb, "{\"t\":\"chat\"}")));
    sessoes.join();
}

TEST_F(Atendimento, RespostaDoAdminVaiSoParaASessaoQuePediu) {
    const std::string A = "6f0c7b1e-0a4e-4c1a-9d3b-000000000021",
                      B = "6f0c7b1e-0a4e-4c1a-9d3b-000000000022";
    auto [txa, rxa] = criar_fila_mensagens_host();
    auto [txb, rxb] = criar_fila_mensagens_host();
    registrar(A, txa);
    registrar(B, txb);
    rodar(responder_admin(amb, true));  // nothing pending
    // The window leaves the top even though there was no request to answer.
    EXPECT_EQ(topo, std::vector<bool>{false});

    estado.pedido_admin.executar([&](auto& p) { p = *ler_uuid(B); });
    rodar(responder_admin(amb, true, A));  // the page answered A's request, now superseded
    EXPECT_FALSE(rxa.try_recv());
    EXPECT_FALSE(rxb.try_recv());
    rodar(responder_admin(amb, false, B));
    // The answer meant for A left B's request pending, so the right one still reaches B, and only
    // then is the request cleared.
    auto m = rxb.try_recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<mensagem_host::ResponderAdmin>(*m).permitir, false);
    EXPECT_FALSE(estado.pedido_admin.com([](auto& p) { return p.has_value(); }).value());
}

TEST_F(Atendimento, EncerrarAtendimentoEsvaziaORegistroELiberarTravaAvisaTodos) {
    auto [tx1, rx1] = criar_fila_mensagens_host();
    auto [tx2, rx2] = criar_fila_mensagens_host();
    registrar("6f0c7b1e-0a4e-4c1a-9d3b-000000000031", tx1);
    registrar("6f0c7b1e-0a4e-4c1a-9d3b-000000000032", tx2);
    rodar(liberar_trava(amb));
    // Reading this message here also clears the way for the check at the end, as the queue hands
    // messages out in order.
    EXPECT_TRUE(std::holds_alternative<mensagem_host::LiberarTrava>(*rx1.try_recv()));
    EXPECT_TRUE(std::holds_alternative<mensagem_host::LiberarTrava>(*rx2.try_recv()));
    encerrar_atendimento(estado);
    // The registry is empty as soon as the call returns, without waiting for the sessions to read
    // their Encerrar.
    EXPECT_TRUE(estado.hosts.hosts.com([](auto& l) { return l.empty(); }).value());
    EXPECT_TRUE(std::holds_alternative<mensagem_host::Encerrar>(*rx1.try_recv()));
}

}  // namespace
}  // namespace telvix::app
