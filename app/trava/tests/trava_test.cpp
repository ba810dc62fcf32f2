/*
 * Runs real lock threads against a fake blocker, a fake sink and a fake clock that all belong to
 * the fixture. The fakes write to one shared diary, so a test can compare the exact order of
 * blocking, injecting, releasing and unblocking. A test sends commands from its own thread while
 * the lock works on another, so it polls for an effect before it moves the clock, changes a flag
 * or reads the result. The last test needs no thread and checks the tables that turn the shared
 * cell into reasons and texts.
 */
#include "trava/trava.hpp"
#include "trava/tests/entrada_falsa.hpp"

#include <telvix/core/input_proto.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using namespace telvix::teste;
namespace ip = telvix::input_proto;

namespace {

// Polls in real time, not on the fake clock: 1000 tries with 10 ms sleeps give a condition about
// 10 s before the test fails. It returns as soon as the condition holds.
template <class F>
bool esperar_ate(F cond) {
    for (int i = 0; i < 1000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a change during those final 10 ms still counts.
    return cond();
}

class TravaTeste : public ::testing::Test {
  protected:
    // The factories run on the lock thread and capture the fixture. Each test's lock is a local of
    // the test body, so it is joined before the fixture goes away.
    DependenciasTrava deps() {
        DependenciasTrava d;
        d.criar_bloqueio = [this] {
            auto b = std::make_unique<BloqueioFalso>();
            b->d = diario_;
            b->codigo = codigo_;
            b->acessivel = acessivel_;
            b->perdida = perdida_;
            return b;
        };
        d.criar_saida = [this] {
            auto s = std::make_shared<SaidaFalsa>();
            s->d = diario_;
            s->modo = modo_saida_;
            return s;
        };
        d.relogio = &relogio_;
        // Far below the default of 1000 ms: an idle lock wakes about every 20 ms and soon sees a
        // moved clock or a changed flag.
        d.espera_comando = std::chrono::milliseconds(20);
        return d;
    }
    // Blocks the test thread until the coroutine finishes, so another thread has to be running
    // io_. Aceito only means the message was queued; tests wait on the diary to know that it was
    // injected.
    EnvioTrava enviar(TravaLocal& t, const ip::MensagemInput& m) {
        return boost::asio::co_spawn(io_, t.enviar_input(ip::codificar_mensagem_input(m)),
                                     boost::asio::use_future)
            .get();
    }

    std::shared_ptr<Diario> diario_ = std::make_shared<Diario>();
    // A plain integer is enough because a test sets it before the lock thread starts. The atomics
    // below may change while a lock is running.
    std::uint32_t codigo_ = 0;
    std::shared_ptr<std::atomic<bool>> acessivel_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> perdida_ = std::make_shared<std::atomic<bool>>(false);
    // 0 injects normally. The tests use 1 for an injection that reports failure and 2 for one that
    // ends the thread without a reason.
    std::shared_ptr<std::atomic<int>> modo_saida_ = std::make_shared<std::atomic<int>>(0);
    RelogioFalso relogio_;
    boost::asio::io_context io_;
    // Declared after io_, so it is destroyed first, while the context still exists.
    ExecucaoIo execucao_{io_};
};

TEST_F(TravaTeste, ArmeRecusadoDevolveOCodigoSemLiberarNemInjetar) {
    codigo_ = 5;
    auto t = iniciar_trava(std::nullopt, deps());
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), 5u);
    // No "desbloquear" here: the guard that unblocks is only created after bloquear() has returned
    // 0. A failed start has already joined the thread, so the diary needs no polling.
    EXPECT_EQ(diario_->copia(), std::vector<std::string>{"bloquear recusado"});
}

TEST_F(TravaTeste, SemSaidaDeInjecaoNadaEBloqueado) {
    auto d = deps();
    d.criar_saida = [] { return std::shared_ptr<input::SaidaInput>(); };
    auto t = iniciar_trava(std::nullopt, std::move(d));
    ASSERT_FALSE(t);
    EXPECT_NE(t.error(), 0u);
    // The sink is checked before bloquear() is called, so not even a refused attempt is recorded.
    EXPECT_TRUE(diario_->copia().empty());
}

TEST_F(TravaTeste, TeclasSeguradasSobemAntesDeDevolverAEntradaQuandoOHostEncerra) {
    {
        auto t = iniciar_trava(std::nullopt, deps());
        ASSERT_TRUE(t);
        EXPECT_EQ(enviar(*t, ip::Key{0x2A, true, false}), EnvioTrava::Aceito);
        EXPECT_EQ(enviar(*t, ip::MouseButton{0, true}), EnvioTrava::Aceito);
        // Three entries are the block, the key and the button. Waiting for them makes sure both
        // are held when the handle is dropped.
        ASSERT_TRUE(esperar_ate([&] { return diario_->copia().size() >= 3; }));
    }  // dropping the handle closes the channel and joins the thread
    const std::vector<std::string> esperado{
        "bloquear",
        "tecla 42 desce",
        "mouse " + std::to_string(input::MOUSE_LEFTDOWN),
        "tecla 42 solta",
        "mouse " + std::to_string(input::MOUSE_LEFTUP),
        "desbloquear",
    };
    EXPECT_EQ(diario_->copia(), esperado);
}

// The agent can no longer be heard: what the lock holds goes up, the lock stays armed and
// goes on injecting; at its end nothing is left to release.
TEST_F(TravaTeste, SoltarSobeTeclasEBotoesEATravaContinua) {
    {
        auto t = iniciar_trava(std::nullopt, deps());
        ASSERT_TRUE(t);
        EXPECT_EQ(enviar(*t, ip::Key{0x2A, true, false}), EnvioTrava::Aceito);
        EXPECT_EQ(enviar(*t, ip::MouseButton{0, true}), EnvioTrava::Aceito);
        EXPECT_EQ(t->soltar(), EnvioTrava::Aceito);
        // Five entries: the block, two presses and their two releases.
        ASSERT_TRUE(esperar_ate([&] { return diario_->copia().size() >= 5; }));
        EXPECT_FALSE(t->encerrada());
        EXPECT_EQ(enviar(*t, ip::Key{0x1E, true, false}), EnvioTrava::Aceito);
        ASSERT_TRUE(esperar_ate([&] { return diario_->copia().size() >= 6; }));
    }
    // Key 42 and the button went up at soltar() and are not released twice; only key 30 (0x1E),
    // pressed afterwards, goes up at the end.
    const std::vector<std::string> esperado{
        "bloquear",
        "tecla 42 desce",
        "mouse " + std::to_string(input::MOUSE_LEFTDOWN),
        "tecla 42 solta",
        "mouse " + std::to_string(input::MOUSE_LEFTUP),
        "tecla 30 desce",
        "tecla 30 solta",
        "desbloquear",
    };
    EXPECT_EQ(diario_->copia(), esperado);
}

TEST_F(TravaTeste, FaltaDePulsoEncerraAos10Segundos) {
    auto t = iniciar_trava(std::nullopt, deps());
    ASSERT_TRUE(t);
    relogio_.avancar(std::chrono::seconds(5));
    EXPECT_EQ(t->pulsar(), EnvioTrava::Aceito);
    // Commands are taken in order: once this key landed, the heartbeat was seen at 5 s.
    EXPECT_EQ(enviar(*t, ip::Key{0x1E, true, false}), EnvioTrava::Aceito);
    ASSERT_TRUE(esperar_ate([&] { return diario_->copia().size() >= 2; }));
    // The loop compares whole seconds, so 9.9 s counts as 9 and stays under the limit of 10.
    relogio_.avancar(std::chrono::milliseconds(9900));
    // 9.9 s after the last heartbeat the lock still injects.
    EXPECT_EQ(enviar(*t, ip::Key{0x30, true, false}), EnvioTrava::Aceito);
    ASSERT_TRUE(esperar_ate([&] { return diario_->copia().size() >= 3; }));
    EXPECT_FALSE(t->encerrada());
    relogio_.avancar(std::chrono::milliseconds(100));
    ASSERT_TRUE(esperar_ate([&] { return t->encerrada(); }));
    EXPECT_EQ(t->motivo(), MotivoFimTrava::PulsoAusente);
    EXPECT_EQ(t->pulsar(), EnvioTrava::Encerrada);
    const std::vector<std::string> esperado{"bloquear",       "tecla 30 desce", "tecla 48 desce",
                                            "tecla 30 solta", "tecla 48 solta", "desbloquear"};
    EXPECT_EQ(diario_->copia(), esperado);
}

// Runs three locks one after the other on the same diary. Each scope joins its thread before the
// next lock starts, which keeps the block and unblock entries in pairs.
TEST_F(TravaTeste, DesktopInacessivelEFalhaDeInjecaoEncerramComSeuMotivo) {
    {
        auto t = iniciar_trava(std::nullopt, deps());
        ASSERT_TRUE(t);
        acessivel_->store(false);
        ASSERT_TRUE(esperar_ate([&] { return t->encerrada(); }));
        EXPECT_EQ(t->motivo(), MotivoFimTrava::AreaSegura);
    }
    acessivel_->store(true);
    {
        // The display itself went away: not the client's Ctrl+Alt+Del.
        auto t = iniciar_trava(std::nullopt, deps());
        ASSERT_TRUE(t);
        // Set before acessivel_, because the thread asks about the lost session only after finding
        // the desktop inaccessible. In the other order it could report AreaSegura.
        perdida_->store(true);
        acessivel_->store(false);
        ASSERT_TRUE(esperar_ate([&] { return t->encerrada(); }));
        EXPECT_EQ(t->motivo(), MotivoFimTrava::SessaoPerdida);
    }
    // Both flags go back first, or the next lock would end on its first pass.
    acessivel_->store(true);
    perdida_->store(false);
    {
        auto t = iniciar_trava(std::nullopt, deps());
        ASSERT_TRUE(t);
        modo_saida_->store(1);
        EXPECT_EQ(enviar(*t, ip::Key{0x1E, true, false}), EnvioTrava::Aceito);
        ASSERT_TRUE(esperar_ate([&] { return t->encerrada(); }));
        EXPECT_EQ(t->motivo(), MotivoFimTrava::InjecaoFalhou);
        EXPECT_EQ(enviar(*t, ip::Key{0x1E, false, false}), EnvioTrava::Encerrada);
    }
    EXPECT_EQ(diario_->copia(),
              (std::vector<std::string>{"bloquear", "desbloquear", "bloquear", "desbloquear",
                                        "bloquear", "desbloquear"}));
}

TEST_F(TravaTeste, MensagemInvalidaEDescartadaEATravaContinua) {
    auto t = iniciar_trava(std::nullopt, deps());
    ASSERT_TRUE(t);
    std::vector<std::uint8_t> lixo{0xFF, 0x01};
    // Sends raw bytes, since the enviar() helper would encode a valid message. Aceito is still
    // expected: decoding errors show up later, on the lock thread.
    auto r = boost::asio::co_spawn(io_, t->enviar_input(lixo), boost::asio::use_future).get();
    EXPECT_EQ(r, EnvioTrava::Aceito);
    EXPECT_EQ(enviar(*t, ip::Key{0x10, true, false}), EnvioTrava::Aceito);
    // Commands are taken in order, so once this key is in the diary the bad message has already
    // been dropped.
    ASSERT_TRUE(esperar_ate([&] { return diario_->copia().size() >= 2; }));
    EXPECT_FALSE(t->encerrada());
    EXPECT_EQ(t->motivo(), std::nullopt);
}

// The cell is still 0 when the thread breaks, so there is no reason to report, yet unwinding runs
// the guard and the input comes back.
TEST_F(TravaTeste, ThreadQueQuebraDevolveAEntradaSemMotivo) {
    auto t = iniciar_trava(std::nullopt, deps());
    ASSERT_TRUE(t);
    modo_saida_->store(2);
    EXPECT_EQ(enviar(*t, ip::Key{0x1E, true, false}), EnvioTrava::Aceito);
    ASSERT_TRUE(esperar_ate([&] { return t->encerrada(); }));
    EXPECT_EQ(t->motivo(), std::nullopt);
    EXPECT_EQ(diario_->copia(), (std::vector<std::string>{"bloquear", "desbloquear"}));
}

TEST(MotivoFimTrava, CelulaETextos) {
    struct Caso {
        std::uint8_t celula;
        std::optional<MotivoFimTrava> motivo;
        std::string_view texto;
    } casos[] = {
        {0, std::nullopt, ""},
        {1, MotivoFimTrava::InjecaoFalhou, "injecao_bloqueada"},
        {2, MotivoFimTrava::PulsoAusente, "pulso_ausente"},
        {3, MotivoFimTrava::AreaSegura, "ctrl_alt_del"},
        {4, MotivoFimTrava::SessaoPerdida, "sessao_grafica_perdida"},
        {5, std::nullopt, ""},
        {255, std::nullopt, ""},
    };
    for (const auto& c : casos) {
        // The cast prints the cell as a number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(motivo_fim_trava(c.celula), c.motivo) << int(c.celula);
        if (c.motivo) {
            EXPECT_EQ(texto_motivo_fim(*c.motivo), c.texto);
        }
    }
    EXPECT_EQ(exibir_motivo_fim(MotivoFimTrava::PulsoAusente), "Some(PulsoAusente)");
    EXPECT_EQ(exibir_motivo_fim(std::nullopt), "None");
}

}  // namespace
