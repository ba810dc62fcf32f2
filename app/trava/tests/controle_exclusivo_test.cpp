/*
 * Drives ControleExclusivo through fake ports and checks, in order, what each handler tells the
 * agent, the page, telemetry and the helper. The local lock comes from the real iniciar_trava,
 * with its own thread, over a fake block and a fake output; the helper is only the receiving end
 * of a queue plus the sender of its elevation result, both kept by the fixture. Each handler runs
 * to completion on the test's thread before the next step, so the recorded vectors need no lock.
 * Only the lock thread runs alongside, which is why the tests that wait for it poll.
 */
#include "trava/controle_exclusivo.hpp"

#include <telvix/input/bloqueio_entrada.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

using namespace telvix;
using namespace telvix::app;
using nlohmann::json;

namespace {

struct BloqueioFalso final : input::BloqueioEntrada {
    // Has no default, so criar_bloqueio must set it before the lock thread asks. It is shared and
    // atomic because the test changes it while that thread reads it.
    std::shared_ptr<std::atomic<bool>> acessivel;
    std::uint32_t bloquear() override { return 0; }
    void desbloquear() override {}
    bool desktop_entrada_acessivel() override { return acessivel->load(); }
};
struct SaidaFalsa final : input::SaidaInput {
    input::DesktopVirtual desktop_virtual() override { return {0, 0, 100, 100}; }
    // Returning the full count reports every event as injected; a smaller number would mean that
    // the output refused some.
    std::uint32_t enviar(std::span<const input::EventoInput> e) override {
        return static_cast<std::uint32_t>(e.size());
    }
};

class ControleExclusivoTeste : public ::testing::Test {
  protected:
    // One test also calls this by hand to get a fresh controller. The records, the flags and
    // recusa_ keep their values across such a call, so the caller clears what it compares.
    void SetUp() override {
        PortasControleExclusivo p;
        p.enviar = [this](std::string t) -> boost::asio::awaitable<bool> {
            agente_.push_back(json::parse(t));
            co_return true;
        };
        p.emitir = [this](std::string_view e) { pagina_.emplace_back(e); };
        p.telemetria = [this](std::string_view e, json d) {
            telemetria_.push_back({{"evento", e}, {"detalhes", d}});
        };
        p.iniciar_trava = [this](std::optional<input::RetanguloMonitor> m)
            -> std::expected<TravaLocal, std::uint32_t> {
            // A nonzero code fails the start before a lock is created, so the controller sees only
            // the error value.
            if (recusa_ != 0)
                return std::unexpected(recusa_);
            DependenciasTrava d;
            d.criar_bloqueio = [this] {
                auto b = std::make_unique<BloqueioFalso>();
                b->acessivel = acessivel_local_;
                return b;
            };
            d.criar_saida = [] { return std::make_shared<SaidaFalsa>(); };
            // No test here moves this clock forward, so a lock that ends by itself does so because
            // of acessivel_local_, not because its heartbeat ran out.
            d.relogio = &relogio_;
            d.espera_comando = std::chrono::milliseconds(10);
            return iniciar_trava(m, std::move(d));
        };
        // Nothing is elevated. The test keeps the result sender and so decides when the start
        // succeeds or fails, while the controller holds the link as pending. Each start replaces
        // registros_, so records are read from the newest helper only.
        p.iniciar_ajudante = [this](input::RetanguloMonitor, Remetente<bool> resultado) {
            resultado_ = std::move(resultado);
            auto [tx, rx] = criar_fila<RegistroAjudante>(CAPACIDADE_REGISTROS_AJUDANTE);
            registros_ = std::move(rx);
            // The move has to be written out: a structured binding is not moved implicitly on
            // return.
            return std::move(tx);
        };
        p.janela_no_topo = [this] { pagina_.emplace_back("no_topo"); };
        p.marcar_pedido_admin = [] {};
        p.desktop_entrada_acessivel = [this] { return acessivel_ajudante_; };
        p.sessao_grafica_perdida = [this] { return perdida_ajudante_; };
        p.relogio = &relogio_;
        c_.emplace(std::move(p));
    }
    template <class A>
    void rodar(A a) {
        // The future is dropped without waiting, since run() below does the work and returns once
        // the coroutine has ended. That leaves the context stopped, and without restart() the next
        // run() would return at once with its handler never executed.
        boost::asio::co_spawn(io_, std::move(a), boost::asio::use_future);
        io_.run();
        io_.restart();
    }
    void limpar() {
        agente_.clear();
        pagina_.clear();
        telemetria_.clear();
    }
    // Types of the records the helper got so far.
    std::vector<std::pair<int, std::vector<std::uint8_t>>> no_ajudante() {
        std::vector<std::pair<int, std::vector<std::uint8_t>>> r;
        // Reading takes the records out of the queue, so each call gives only what arrived since
        // the previous one.
        while (auto reg = registros_.try_recv())
            r.push_back({reg->tipo, reg->dados});
        return r;
    }

    std::vector<json> agente_;
    std::vector<std::string> pagina_;
    std::vector<json> telemetria_;
    std::uint32_t recusa_ = 0;
    std::shared_ptr<std::atomic<bool>> acessivel_local_ = std::make_shared<std::atomic<bool>>(true);
    bool acessivel_ajudante_ = true;
    bool perdida_ajudante_ = false;
    Remetente<bool> resultado_;
    Receptor<RegistroAjudante> registros_;
    RelogioFalso relogio_;
    boost::asio::io_context io_;
    // Declared last so that it is destroyed first, while the clock, the queues and the vectors its
    // ports point to still exist.
    std::optional<ControleExclusivo> c_;
};

const json ON = {{"t", "exclusivo"}, {"on", true}};

// Only the JSON boolean arms the lock. The string "true" counts as a request to turn it off, which
// is answered with on=false and trava_fim even though nothing was armed. Repeating the request
// while the lock is held produces neither a message nor an event.
TEST_F(ControleExclusivoTeste, SoTrueJsonArmaESegundoPedidoNaoTemResposta) {
    rodar(c_->tratar_exclusivo({{"t", "exclusivo"}, {"on", "true"}}));
    EXPECT_EQ(agente_, (std::vector<json>{{{"t", "exclusivo"}, {"on", false}}}));
    EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_fim"}));
    limpar();
    rodar(c_->tratar_exclusivo(ON));
    EXPECT_EQ(agente_, (std::vector<json>{{{"t", "exclusivo"}, {"on", true}}}));
    EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_inicio"}));
    EXPECT_EQ(telemetria_[0]["detalhes"], (json{{"ativou", true}, {"erro_windows", 0}}));
    limpar();
    rodar(c_->tratar_exclusivo(ON));
    EXPECT_TRUE(agente_.empty());
    EXPECT_TRUE(pagina_.empty());
}

// A refusal gives the agent a reason in words, while the numeric code goes to telemetry alone. The
// page hears nothing because no lock ever began.
TEST_F(ControleExclusivoTeste, ArmeRecusadoComErro5) {
    recusa_ = 5;
    rodar(c_->tratar_exclusivo(ON));
    EXPECT_EQ(agente_,
              (std::vector<json>{{{"t", "exclusivo_recusado"}, {"motivo", "windows_recusou"}}}));
    EXPECT_TRUE(pagina_.empty());
    EXPECT_EQ(telemetria_[0]["detalhes"], (json{{"ativou", false}, {"erro_windows", 5}}));
}

// This code gets a reason of its own instead of windows_recusou; telemetry still carries it under
// erro_windows.
TEST_F(ControleExclusivoTeste, ArmeRecusadoNumDesktopWaylandDizPorque) {
    recusa_ = input::ERRO_BLOQUEIO_WAYLAND;
    rodar(c_->tratar_exclusivo(ON));
    EXPECT_EQ(agente_,
              (std::vector<json>{{{"t", "exclusivo_recusado"}, {"motivo", "wayland_sem_trava"}}}));
    EXPECT_TRUE(pagina_.empty());
    EXPECT_EQ(telemetria_[0]["detalhes"],
              (json{{"ativou", false}, {"erro_windows", input::ERRO_BLOQUEIO_WAYLAND}}));
}

TEST_F(ControleExclusivoTeste, TravaLocalPassaParaOAjudanteOuCaiComAElevacao) {
    for (bool sucesso : {true, false}) {
        SCOPED_TRACE(sucesso);
        // Starts the pass with a new controller. The success pass leaves acessivel_ajudante_
        // false, which the failure pass never notices because it runs no tick.
        SetUp();
        rodar(c_->tratar_exclusivo(ON));
        limpar();
        rodar(c_->tratar_responder_admin(true, input::RetanguloMonitor{0, 0, 10, 10}));
        rodar(c_->tratar_exclusivo(ON));  // refused while the elevation is starting
        ASSERT_TRUE(resultado_.try_send(sucesso));
        auto v = c_->resultados_elevacao().try_recv();
        // Compares an optional with a bool, so a result that never arrived fails in both passes:
        // an empty optional is not equal to false.
        ASSERT_EQ(v, sucesso);
        rodar(c_->tratar_resultado_elevacao(*v));
        if (sucesso) {
            // The helper is announced before the lock is confirmed on it. The page gets no
            // trava_fim, because from its side the lock passed from one holder to the other
            // without ending.
            EXPECT_EQ(agente_,
                      (std::vector<json>{{{"t", "admin_uac"}},
                                         {{"t", "exclusivo_recusado"}, {"motivo", "admin_ativo"}},
                                         {{"t", "admin_ativo"}},
                                         {{"t", "exclusivo"}, {"on", true}}}));
            EXPECT_TRUE(pagina_.empty());
            EXPECT_TRUE(c_->trava_no_ajudante());
            // Type 2 carries the lock state: 1 here as the helper takes the lock, 0 further down
            // when it falls.
            EXPECT_EQ(no_ajudante(),
                      (std::vector<std::pair<int, std::vector<std::uint8_t>>>{{2, {1}}}));
            // The helper's lock hears the heartbeat; its secure-desktop end is noticed on the tick.
            rodar(c_->tratar_pulso());
            EXPECT_EQ(no_ajudante(),
                      (std::vector<std::pair<int, std::vector<std::uint8_t>>>{{3, {}}}));
            limpar();
            acessivel_ajudante_ = false;
            rodar(c_->vigiar_trava());
            EXPECT_EQ(agente_,
                      (std::vector<json>{{{"t", "exclusivo_caiu"}, {"motivo", "ctrl_alt_del"}}}));
            EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_fim"}));
            EXPECT_EQ(no_ajudante(),
                      (std::vector<std::pair<int, std::vector<std::uint8_t>>>{{2, {0}}}));
            // Armed again; this time the client's display goes away: its own reason.
            acessivel_ajudante_ = true;
            rodar(c_->tratar_exclusivo(ON));
            EXPECT_TRUE(c_->trava_no_ajudante());
            limpar();
            acessivel_ajudante_ = false;
            perdida_ajudante_ = true;
            rodar(c_->vigiar_trava());
            EXPECT_EQ(agente_, (std::vector<json>{{{"t", "exclusivo_caiu"},
                                                   {"motivo", "sessao_grafica_perdida"}}}));
            EXPECT_FALSE(c_->trava_no_ajudante());
        } else {
            // A failed elevation also costs the client the local lock that was running: the agent
            // first hears that the lock is off, then that administrator access was refused.
            EXPECT_EQ(agente_,
                      (std::vector<json>{{{"t", "admin_uac"}},
                                         {{"t", "exclusivo_recusado"}, {"motivo", "admin_ativo"}},
                                         {{"t", "exclusivo"}, {"on", false}},
                                         {{"t", "admin_recusado"}}}));
            EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_fim"}));
            EXPECT_FALSE(c_->admin_ativo());
        }
    }
}

TEST_F(ControleExclusivoTeste, LiberarSemNadaSoEmiteEFimSozinhoEAvisado) {
    rodar(c_->tratar_liberar_trava());
    EXPECT_TRUE(agente_.empty());
    EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_fim"}));
    limpar();
    rodar(c_->tratar_exclusivo(ON));
    limpar();
    acessivel_local_->store(false);  // the lock thread meets the secure desktop
    // The lock thread notices the change in its own time, so the tick is repeated for up to 500
    // rounds of 10 ms, about 5 s. Stopping at the first message keeps the exact comparison below
    // valid.
    for (int i = 0; i < 500 && agente_.empty(); ++i) {
        rodar(c_->vigiar_trava());
        if (agente_.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(agente_, (std::vector<json>{{{"t", "exclusivo_caiu"}, {"motivo", "ctrl_alt_del"}}}));
    EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_fim"}));
    EXPECT_EQ(telemetria_.back()["detalhes"], (json{{"motivo", "ctrl_alt_del"}}));
    EXPECT_FALSE(c_->trava_local_ativa());
}

// The agent can no longer be heard: the helper is told the monitor again, which makes its
// injector release what it holds; the link stays. Without a helper nothing is sent.
TEST_F(ControleExclusivoTeste, SoltarInputReanunciaOMonitorAoAjudante) {
    rodar(c_->soltar_input());
    EXPECT_TRUE(agente_.empty());
    rodar(c_->tratar_responder_admin(true, input::RetanguloMonitor{0, 0, 10, 10}));
    ASSERT_TRUE(resultado_.try_send(true));
    rodar(c_->tratar_resultado_elevacao(true));
    // Gives the controller the monitor that soltar_input() repeats later. The records sent so far
    // are then drained, so the comparison sees only that repetition.
    rodar(c_->monitor_trocado(input::RetanguloMonitor{0, 0, 10, 10}));
    (void)no_ajudante();
    limpar();
    rodar(c_->soltar_input());
    const auto monitor = registro_monitor(input::RetanguloMonitor{0, 0, 10, 10});
    EXPECT_EQ(
        no_ajudante(),
        (std::vector<std::pair<int, std::vector<std::uint8_t>>>{{monitor.tipo, monitor.dados}}));
    EXPECT_TRUE(agente_.empty());
    EXPECT_TRUE(c_->admin_ativo());
}

TEST_F(ControleExclusivoTeste, RotasDeInputDaTravaEDoAjudante) {
    namespace ip = telvix::input_proto;
    // The coroutine holds references to these locals, which works because run() finishes it before
    // the lambda returns. An empty result would mean that the route never answered.
    auto rota = [this](RotaInput& r, const ip::MensagemInput& m) {
        std::optional<DestinoRota> d;
        boost::asio::co_spawn(
            io_,
            [&]() -> boost::asio::awaitable<void> {
                d = co_await r(ip::codificar_mensagem_input(m), OrigemInput::Agente);
            },
            boost::asio::detached);
        io_.run();
        io_.restart();
        return d;
    };
    auto trava = c_->rota_trava();
    auto ajudante = c_->rota_ajudante();
    const ip::Key tecla{0x1E, true, false};
    // SemRota means that this route has no holder for the input. Recusado, further down, means
    // that it had one and lost it during the call.
    EXPECT_EQ(rota(trava, tecla), DestinoRota::SemRota);
    EXPECT_EQ(rota(ajudante, tecla), DestinoRota::SemRota);

    rodar(c_->tratar_exclusivo(ON));
    EXPECT_EQ(rota(trava, tecla), DestinoRota::Aceito);
    acessivel_local_->store(false);
    limpar();
    std::optional<DestinoRota> d;
    // Keys may still be accepted until the lock thread meets the change, so the loop goes on while
    // the answer is Aceito. No tick runs here: the route itself finds the loss and tells the agent
    // and the page.
    for (int i = 0; i < 500 && (d = rota(trava, tecla)) == DestinoRota::Aceito; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(d, DestinoRota::Recusado);
    EXPECT_EQ(agente_, (std::vector<json>{{{"t", "exclusivo_caiu"}, {"motivo", "ctrl_alt_del"}}}));
    EXPECT_EQ(pagina_, (std::vector<std::string>{"telvix:trava_fim"}));

    // A missing monitor does not prevent the start, although iniciar_ajudante takes a plain
    // rectangle.
    rodar(c_->tratar_responder_admin(true, std::nullopt));
    ASSERT_TRUE(resultado_.try_send(true));
    rodar(c_->tratar_resultado_elevacao(true));
    EXPECT_EQ(rota(ajudante, tecla), DestinoRota::Aceito);
    // The helper's route leaves clipboard text alone even while the link is up, and the link
    // survives it.
    EXPECT_EQ(rota(ajudante, ip::ClipboardText{"x"}), DestinoRota::SemRota);
    limpar();
    // With the receiver closed, the next key cannot be queued. The route then drops the link and
    // reports admin_recusado, the same message as for a failed elevation.
    registros_.close();  // the helper's link broke
    EXPECT_EQ(rota(ajudante, tecla), DestinoRota::Recusado);
    EXPECT_EQ(agente_, (std::vector<json>{{{"t", "admin_recusado"}}}));
    EXPECT_FALSE(c_->admin_ativo());
}

}  // namespace
