/*
 * Runs the whole automatic-update task on virtual time and checks when it fetches, asks and
 * installs. The fixture's fakes answer from plain fields and note the time of each call. A test
 * sets those fields, calls `iniciar` and then moves the clock with `ate` or `em`, which alternate
 * small time steps with running the `io_context`. Times are exact because nothing else advances
 * the clock; most follow from a first pass at 180 s and further ones each 60 s.
 */
#include "atualizacao_automatica/tarefa_automatica.hpp"
#include "lib/eventos.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <future>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;

namespace {

namespace asio = boost::asio;

// Seconds of virtual time since the task started.
double segundos(Relogio::Instante t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The task on a virtual clock, driven half a second at a time, with every service a
// recording fake.
struct TarefaAtualizacao : ::testing::Test {
    asio::io_context io;
    RelogioFalso relogio;
    EstadoAtualizacao estado;
    AmbienteTarefa amb;
    std::future<void> fim;

    // The fakes read these fields when called, so a test can change them while the task is
    // running.
    unsigned sorteio = 0;
    std::optional<std::string> ocupado;
    bool visivel = false;
    // What the manifest names at each fetch (the last one repeats); a failure when empty.
    std::deque<std::optional<std::string>> manifestos{std::string("1.6.4")};
    // Used up one per install. Once it is empty an install succeeds, which also ends the task.
    std::deque<std::optional<ErroAtualizacao>> resultados;  // of installs; empty: success

    std::vector<double> consultas;
    std::vector<std::pair<double, std::string>> instalacoes;  // time, target
    std::vector<std::pair<double, std::string>> eventos;      // time, "name payload"
    std::vector<nlohmann::json> telemetria;
    // The install call carries no version, so the fake fetch leaves the latest one here for the
    // fake install to note down.
    std::string alvo_atual;

    void SetUp() override {
        amb.relogio = &relogio;
        amb.estado = &estado;
        amb.versao_atual = "1.6.3";
        amb.sortear_segundos = [this] { return sorteio; };
        amb.consultar = [this]() -> asio::awaitable<Resultado<Manifesto>> {
            consultas.push_back(segundos(relogio.agora()));
            // Copied before the pop. The last entry stays in the queue, so the deque must hold at
            // least one.
            auto v = manifestos.front();
            if (manifestos.size() > 1)
                manifestos.pop_front();
            if (!v)
                co_return falha("não foi possível consultar atualizações: teste");
            alvo_atual = *v;
            co_return Manifesto{*v, "https://h/x", "00", ""};
        };
        amb.instalar = [this]() -> asio::awaitable<std::expected<void, ErroAtualizacao>> {
            instalacoes.emplace_back(segundos(relogio.agora()), alvo_atual);
            if (resultados.empty())
                co_return std::expected<void, ErroAtualizacao>{};
            auto r = resultados.front();
            resultados.pop_front();
            if (!r)
                co_return std::expected<void, ErroAtualizacao>{};
            co_return std::unexpected(*r);
        };
        amb.sem_atendimento = [this] { return ocupado; };
        amb.janela_visivel = [this] { return visivel; };
        amb.emitir = [this](std::string_view e, const nlohmann::json& c) {
            // A null payload leaves the bare event name, without a trailing space.
            eventos.emplace_back(segundos(relogio.agora()),
                                 std::string(e) + (c.is_null() ? "" : " " + c.dump()));
        };
        amb.telemetria = [this](std::string_view e, nlohmann::json d) {
            d["evento"] = e;
            telemetria.push_back(std::move(d));
        };
    }

    void iniciar(std::optional<std::string> pendente = std::nullopt) {
        fim = asio::co_spawn(io, executar_tarefa_atualizacao(amb, std::move(pendente)),
                             asio::use_future);
        // Runs the task up to its first sleep, so that the initial wait is pending before the
        // clock moves.
        io.poll();
    }
    bool terminou() { return fim.wait_for(0s) == std::future_status::ready; }

    // Moves virtual time forward to `t` seconds, half a second at a time, running whatever
    // becomes ready on the way; stops early when the task ends.
    void ate(double t) {
        // The small margin keeps rounding in the conversion to seconds from causing an extra step.
        while (segundos(relogio.agora()) + 1e-9 < t && !terminou()) {
            relogio.avancar(500ms);
            // A resumed step may make further work ready at the same instant, so polling goes on
            // until a call runs nothing.
            while (io.poll() > 0) {
            }
        }
    }
    // Runs `f` at time `t`.
    template <class F>
    void em(double t, F f) {
        // `f` runs after the work due at `t`, so the task notices the change at its next wake-up
        // at the earliest.
        ate(t);
        f();
    }
    void responder(RespostaAtualizacao r) {
        estado.resposta.executar([&](auto& v) { v = r; });
    }
};

// `nlohmann::json` sorts its keys, hence "segundos" before "versao" although the task names them
// the other way round.
const std::string CONTAGEM_164 =
    std::string(evento::ATUALIZACAO_AUTOMATICA) + R"( {"segundos":60,"versao":"1.6.4"})";

// The first fetch comes after 180 s plus the drawn seconds; a failed one is not repeated
// before 1800 s.
void primeira_consulta(TarefaAtualizacao& t, unsigned sorteio) {
    t.sorteio = sorteio;
    // With only failures the task never gets a target, so fetches are all that can happen.
    t.manifestos = {std::nullopt};
    t.iniciar();
    t.ate(180 + sorteio - 0.5);
    EXPECT_TRUE(t.consultas.empty());
    t.ate(180 + sorteio);
    ASSERT_EQ(t.consultas.size(), 1u);
    EXPECT_DOUBLE_EQ(t.consultas[0], 180.0 + sorteio);
    t.ate(180 + sorteio + 1799);
    EXPECT_EQ(t.consultas.size(), 1u);
    // Passes come each 60 s, and 1800 is a multiple of that, so the second fetch falls exactly on
    // its due time.
    t.ate(180 + sorteio + 1800);
    EXPECT_EQ(t.consultas.size(), 2u);
}

TEST_F(TarefaAtualizacao, PrimeiraConsultaAos180Segundos) {
    primeira_consulta(*this, 0);
}

TEST_F(TarefaAtualizacao, PrimeiraConsultaAos480Segundos) {
    primeira_consulta(*this, 300);
}

TEST_F(TarefaAtualizacao, JanelaOcultaInstalaNaPrimeiraPassadaSemPerguntar) {
    iniciar();
    ate(200);
    ASSERT_TRUE(terminou());
    EXPECT_EQ(instalacoes, (std::vector<std::pair<double, std::string>>{{180, "1.6.4"}}));
    // With the window hidden there is no countdown and hence no event.
    EXPECT_TRUE(eventos.empty());
}

TEST_F(TarefaAtualizacao, ContagemSemRespostaInstalaSessentaSegundosDepois) {
    visivel = true;
    responder(RespostaAtualizacao::Agora);  // left from before: cleared by the countdown
    iniciar();
    ate(239.5);
    EXPECT_EQ(eventos, (std::vector<std::pair<double, std::string>>{{180, CONTAGEM_164}}));
    EXPECT_TRUE(instalacoes.empty());
    ate(300);
    ASSERT_EQ(instalacoes.size(), 1u);
    EXPECT_GE(instalacoes[0].first, 240);
    EXPECT_LE(instalacoes[0].first, 240.5);
}

TEST_F(TarefaAtualizacao, AgoraInstalaNoTickSeguinte) {
    visivel = true;
    iniciar();
    // The answer is given after the tick at 190 s has run, so the one at 190.5 s reads it.
    em(190, [&] { responder(RespostaAtualizacao::Agora); });
    ate(191);
    ASSERT_EQ(instalacoes.size(), 1u);
    EXPECT_EQ(instalacoes[0].first, 190.5);
}

// The answer to the countdown begun at 180 s is read at 180.5 s, which postpones it to 3780.5 s. A
// pass falls exactly there and asks again, so the rounds are 3600.5 s apart.
TEST_F(TarefaAtualizacao, AdiarTresVezesEDepoisSoComAJanelaOculta) {
    visivel = true;
    iniciar();
    double inicio = 180;
    for (unsigned vez = 1; vez <= 3; ++vez) {
        SCOPED_TRACE(vez);
        ate(inicio);
        ASSERT_EQ(eventos.size(), vez);
        EXPECT_EQ(eventos.back().second, CONTAGEM_164);
        // The slack allows for one pass interval plus one tick, should the pass not fall exactly
        // on the end of the hour.
        EXPECT_LT(eventos.back().first - inicio, 60.5);
        inicio = eventos.back().first;
        responder(RespostaAtualizacao::Adiar);
        ate(inicio + 0.5);
        EXPECT_EQ(
            telemetria.back(),
            (nlohmann::json{{"evento", "atualizacao_adiada"}, {"para", "1.6.4"}, {"vez", vez}}));
        // Nothing more within the hour.
        ate(inicio + 3600);
        EXPECT_EQ(eventos.size(), vez);
        inicio += 3600.5;
    }
    // After the third postponement three more hours pass without a countdown or an install while
    // the window is visible.
    ate(inicio + 3 * 3600);
    EXPECT_EQ(eventos.size(), 3u);
    EXPECT_TRUE(instalacoes.empty());
    visivel = false;
    const double oculta = segundos(relogio.agora());
    // One pass interval and a second are enough, as hiding the window removes the last obstacle.
    ate(oculta + 61);
    ASSERT_EQ(instalacoes.size(), 1u);
    EXPECT_EQ(eventos.size(), 3u);
}

TEST_F(TarefaAtualizacao, AtendimentoDuranteAContagemACancela) {
    visivel = true;
    iniciar();
    // Service begins 20 s into the countdown; the tick at 200.5 s notices it and cancels.
    em(200, [&] { ocupado = "encerre o atendimento antes de atualizar"; });
    ate(300);
    ASSERT_EQ(eventos.size(), 2u);
    EXPECT_EQ(eventos[1], (std::pair<double, std::string>{
                              200.5, std::string(evento::ATUALIZACAO_AUTOMATICA_CANCELADA)}));
    EXPECT_TRUE(instalacoes.empty());
    // While someone is served there is no countdown; afterwards it comes back.
    ate(1000);
    EXPECT_EQ(eventos.size(), 2u);
    ocupado.reset();
    // The cancelled countdown has set no waiting time, so the next pass within a minute asks
    // again.
    ate(1061);
    EXPECT_EQ(eventos.size(), 3u);
}

TEST_F(TarefaAtualizacao, FalhaDeRedeEsperaUmaHoraMasOutraVersaoNao) {
    resultados = {ErroAtualizacao{TipoErroAtualizacao::Rede, "falha ao baixar a atualização: x"}};
    iniciar();
    ate(180);
    ASSERT_EQ(instalacoes.size(), 1u);
    // The failure at 180 s holds the version until 3780 s. At 3779.5 s there must still be one
    // attempt; the next pass at or after the end makes the second.
    ate(180 + 3599.5);
    EXPECT_EQ(instalacoes.size(), 1u);
    ate(180 + 3661);
    ASSERT_EQ(instalacoes.size(), 2u);
    EXPECT_GE(instalacoes[1].first, 180 + 3600);
}

TEST_F(TarefaAtualizacao, VersaoMaisNovaNaoEsperaAFalhaDaAnterior) {
    resultados = {ErroAtualizacao{TipoErroAtualizacao::Rede, "x"}};
    // The second fetch, at 1980 s, names 1.6.5. The hold on 1.6.4 would last until 3780 s but does
    // not apply to it.
    manifestos = {std::string("1.6.4"), std::string("1.6.5")};
    iniciar();
    ate(180 + 1800 + 1);
    ASSERT_EQ(instalacoes.size(), 2u);
    EXPECT_EQ(instalacoes[1], (std::pair<double, std::string>{180 + 1800, "1.6.5"}));
}

TEST_F(TarefaAtualizacao, FalhaDefinitivaAvisaAPaginaEEsperaUmDia) {
    resultados = {ErroAtualizacao{TipoErroAtualizacao::Falha, std::string(TEXTO_SHA_NAO_CONFERE)}};
    iniciar();
    ate(181);
    // The window is hidden, so the one event is the failure notice and not a countdown.
    ASSERT_EQ(eventos.size(), 1u);
    EXPECT_EQ(eventos[0].second, std::string(evento::ATUALIZACAO_AUTOMATICA_FALHOU) +
                                     R"( {"mensagem":"o SHA-256 da atualização não confere"})");
    ate(180 + 86399.5);
    EXPECT_EQ(instalacoes.size(), 1u);
    // The day ends at 86580 s; the extra 61 s leave room for one more pass.
    ate(180 + 86461);
    EXPECT_EQ(instalacoes.size(), 2u);
}

TEST_F(TarefaAtualizacao, OcupadoNaInstalacaoTentaNaPassadaSeguinte) {
    resultados = {ErroAtualizacao{TipoErroAtualizacao::Ocupado, "ocupado"}};
    iniciar();
    ate(241);
    ASSERT_EQ(instalacoes.size(), 2u);
    // A refusal for being busy records no failure, so only the 60 s between passes lie between the
    // attempts.
    EXPECT_EQ(instalacoes[1].first, 240);
}

TEST_F(TarefaAtualizacao, VersaoPendenteDaMarcaFicaUmDiaDeFora) {
    iniciar("1.6.4");
    // The day runs from the end of the initial wait at 180 s, not from the start of the task.
    ate(180 + 86399.5);
    EXPECT_TRUE(instalacoes.empty());
    ate(180 + 86461);
    EXPECT_EQ(instalacoes.size(), 1u);
}

TEST_F(TarefaAtualizacao, ConsultaQueFalhaMantemAVersaoEQueNaoAcusaNadaLimpa) {
    // 1.6.4 found, then a failed fetch, then a fetch that names nothing newer.
    manifestos = {std::string("1.6.4"), std::nullopt, std::string("1.6.3")};
    // Only the first install fails. A second would succeed and show up in `instalacoes`, so the
    // count at the end proves that none was tried.
    resultados = {ErroAtualizacao{TipoErroAtualizacao::Rede, "x"}};
    ocupado = "encerre o atendimento antes de atualizar";
    iniciar();
    em(2000, [&] { ocupado.reset(); });
    ate(2040);
    // The fetch at 1980 s failed, yet the pass at 2040 s, the first one free of service, still
    // installs the version found at 180 s.
    ASSERT_EQ(consultas, (std::vector<double>{180, 1980}));
    EXPECT_EQ(instalacoes, (std::vector<std::pair<double, std::string>>{{2040, "1.6.4"}}));
    // The third fetch, at 3780, clears the version: the hour after the failure brings nothing.
    ate(20000);
    // The fetches fall at 180 + 1800 k for k from 0 to 11, the last at 19980 s.
    EXPECT_EQ(consultas.size(), 12u);  // every 1800 s from 180
    EXPECT_EQ(instalacoes.size(), 1u);
}

}  // namespace
