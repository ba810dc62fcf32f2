/*
 * Drives CaminhoInput without a desktop or a network: messages are encoded to real wire bytes, go
 * in as one wake-up batch, and come out as recorded injections, control texts, telemetry names and
 * metric counters. Banco builds the path from callbacks that read and write its own members, so a
 * test sets up the queue, the two routes and the fake output, runs a batch, then compares what was
 * recorded. Work that the path hands back to the session's loop is only stored, and runs when a
 * test calls executar_no_laco. Time moves only when a test advances the fake clock.
 */
#include "host/caminho_input.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/core/log.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>

namespace ip = telvix::input_proto;
using namespace telvix;
using namespace telvix::app;

namespace {

// Keeps one vector per enviar call, so tests can check how events were grouped and not only which
// ones came. `permitido` is what the path is told about control being allowed; the fake itself
// refuses nothing because of it.
struct SaidaFalsa : input::SaidaInput {
    std::mutex m;
    // Upper limit of events accepted per call. 1000 takes whole batches, 0 refuses them; tests
    // change it only between batches.
    std::uint32_t aceitar = 1000;
    std::atomic<bool> permitido{true};
    std::vector<std::vector<input::EventoInput>> chamadas;
    // Same size as the monitor given in Banco, so coordinates pass through unscaled: a PointerMove
    // with x 300 is expected as mov(300).
    input::DesktopVirtual desktop_virtual() override { return {0, 0, 65536, 65536}; }
    bool controle_permitido() override { return permitido; }
    std::uint32_t enviar(std::span<const input::EventoInput> ev) override {
        std::lock_guard g(m);
        chamadas.emplace_back(ev.begin(), ev.end());
        // The call is recorded above even when this returns 0, so an empty `chamadas` proves that
        // nothing was tried, not merely that it was refused.
        return std::min<std::uint32_t>(aceitar, static_cast<std::uint32_t>(ev.size()));
    }
    // Empties the record as it reads it, so the next check sees only later calls.
    std::vector<std::vector<input::EventoInput>> tirar() {
        std::lock_guard g(m);
        return std::exchange(chamadas, {});
    }
};

transport::ItemInput item(const ip::MensagemInput& m) {
    return {std::chrono::steady_clock::time_point{}, ip::codificar_mensagem_input(m)};
}

// Expected injection of a move with y 0; tests that compare whole moves therefore send y 0.
input::EventoInput mov(std::int32_t x) {
    return input::EventoMouse{x, 0, 0, 0xC001};
}

// The callbacks capture `this`, so a Banco must stay where it was built. `caminho` is declared
// last and is thus destroyed first, while the members its callbacks use still exist.
struct Banco {
    RelogioFalso relogio;
    boost::asio::io_context io;
    std::shared_ptr<SaidaFalsa> saida = std::make_shared<SaidaFalsa>();
    std::deque<transport::ItemInput> espera;
    std::vector<std::string> controle;
    std::vector<std::string> telemetria;
    std::vector<std::function<boost::asio::awaitable<void>()>> no_laco;
    std::shared_ptr<std::atomic<std::uint64_t>> descartados =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex m_metricas;
    pipeline::AcumuladorMetricas a{};
    std::vector<std::string> rotas;  // which route saw each message
    DestinoRota trava = DestinoRota::SemRota;
    DestinoRota ajudante = DestinoRota::SemRota;
    std::unique_ptr<CaminhoInput> caminho;

    Banco() {
        DependenciasCaminhoInput d;
        d.relogio = &relogio;
        // Never waits: nullopt tells the path that the queue is empty, which lets a batch end.
        d.proximo_sem_esperar = [this]() -> std::optional<transport::ItemInput> {
            if (espera.empty())
                return std::nullopt;
            auto i = std::move(espera.front());
            espera.pop_front();
            return i;
        };
        d.pointer_descartados = descartados;
        d.enviar_controle = [this](std::string t) -> boost::asio::awaitable<bool> {
            controle.push_back(std::move(t));
            co_return true;
        };
        d.telemetria = [this](std::string_view e, nlohmann::json) { telemetria.emplace_back(e); };
        d.metricas = [this](const std::function<void(pipeline::AcumuladorMetricas&)>& f) {
            std::lock_guard g(m_metricas);
            f(a);
        };
        // Only stores the job. A test that expects its effects, or their absence, has to call
        // executar_no_laco before checking.
        d.no_laco = [this](std::function<boost::asio::awaitable<void>()> f) {
            no_laco.push_back(std::move(f));
        };
        // A route is noted in `rotas` unless it answers SemRota, so a refusal shows up there as
        // well as an acceptance.
        d.trava = [this](std::vector<std::uint8_t>,
                         OrigemInput) -> boost::asio::awaitable<DestinoRota> {
            if (trava != DestinoRota::SemRota)
                rotas.push_back("trava");
            co_return trava;
        };
        d.ajudante = [this](std::vector<std::uint8_t>,
                            OrigemInput) -> boost::asio::awaitable<DestinoRota> {
            if (ajudante != DestinoRota::SemRota)
                rotas.push_back("ajudante");
            co_return ajudante;
        };
        d.criar_saida = [s = saida] { return s; };
        d.monitor = input::RetanguloMonitor{0, 0, 65536, 65536};
        caminho = std::make_unique<CaminhoInput>(std::move(d));
    }

    // One wake-up with `primeiro`; everything in `espera` is already waiting.
    void lote(const ip::MensagemInput& primeiro) {
        // run returns once the batch has no work left, and restart is needed because a context
        // that ran out of work would return at once from the next run. The injections are awaited
        // last, so `saida` is complete when this returns.
        boost::asio::co_spawn(io, caminho->processar_lote_input(item(primeiro)),
                              boost::asio::detached);
        io.run();
        io.restart();
        caminho->aguardar_injecoes();
    }
    void executar_no_laco() {
        // The list is swapped out first, so a job queued while these run goes into a fresh list
        // instead of changing the one being walked.
        for (auto& f : std::exchange(no_laco, {}))
            boost::asio::co_spawn(io, f(), boost::asio::detached);
        io.run();
        io.restart();
    }
};

}  // namespace

// Sequences 1, 2, 3 collapse to x 300, and 4, 5 to x 500, because the button press between them
// ends the first run. That drops 2 + 1 = 3 moves. The MouseMoves 600 and 700 are neighbours too,
// yet both are injected, which leaves five calls.
TEST(CaminhoInput, LoteFundePointerMovesSeguidosSoh) {
    Banco b;
    for (std::uint32_t s : {2u, 3u})
        b.espera.push_back(item(ip::PointerMove{s, std::uint16_t(s * 100), 0}));
    b.espera.push_back(item(ip::MouseButton{0, true}));
    for (std::uint32_t s : {4u, 5u})
        b.espera.push_back(item(ip::PointerMove{s, std::uint16_t(s * 100), 0}));
    b.espera.push_back(item(ip::MouseMove{600, 0}));
    b.espera.push_back(item(ip::MouseMove{700, 0}));
    b.lote(ip::PointerMove{1, 100, 0});
    EXPECT_EQ(b.descartados->load(), 3u);
    const auto ch = b.saida->tirar();
    ASSERT_EQ(ch.size(), 5u);
    EXPECT_EQ(ch[0], std::vector{mov(300)});
    EXPECT_EQ(ch[1], (std::vector<input::EventoInput>{input::EventoMouse{0, 0, 0, 0x0002}}));
    EXPECT_EQ(ch[2], std::vector{mov(500)});
    EXPECT_EQ(ch[3], std::vector{mov(600)});
    EXPECT_EQ(ch[4], std::vector{mov(700)});
}

TEST(CaminhoInput, PointerMovesForaDeOrdemSaoDescartados) {
    Banco b;
    b.espera.push_back(item(ip::MouseMove{1, 0}));  // keeps the moves apart
    b.espera.push_back(item(ip::PointerMove{10, 2, 0}));
    b.espera.push_back(item(ip::MouseMove{3, 0}));
    b.espera.push_back(item(ip::PointerMove{9, 4, 0}));
    b.espera.push_back(item(ip::MouseMove{5, 0}));
    b.espera.push_back(item(ip::PointerMove{0xFFFFFFF0u, 6, 0}));
    b.lote(ip::PointerMove{10, 0, 0});
    auto ch = b.saida->tirar();
    // seq 10 again and seq 9 are stale; 0xFFFFFFF0 is behind 10 on the wrapping counter too
    EXPECT_EQ(
        ch, (std::vector<std::vector<input::EventoInput>>{{mov(0)}, {mov(1)}, {mov(3)}, {mov(5)}}));

    // Across the wrap, 5 lies 21 steps after 0xFFFFFFF0 (16 to reach zero, then 5), so it counts
    // as newer and x 2 is injected.
    Banco c;
    c.espera.push_back(item(ip::MouseMove{1, 0}));
    c.espera.push_back(item(ip::PointerMove{5, 2, 0}));
    c.lote(ip::PointerMove{0xFFFFFFF0u, 0, 0});
    EXPECT_EQ(c.saida->tirar(),
              (std::vector<std::vector<input::EventoInput>>{{mov(0)}, {mov(1)}, {mov(2)}}));
    EXPECT_TRUE(seq_pointer_posterior(5, 0xFFFFFFF0u));
    // An equal sequence is not later, which is why the repeated 10 above is dropped.
    EXPECT_FALSE(seq_pointer_posterior(10, 10));
}

// The lock accepts whatever reaches it, yet the valid ping is answered and never shows up in
// `rotas`. Both messages count as events, but only the malformed one as routed, hence 2 events, 1
// ping and 1 routed.
TEST(CaminhoInput, PingRespondeInputAckMesmoComATravaEPingMalformadoNaoEhSonda) {
    Banco b;
    b.trava = DestinoRota::Aceito;
    b.espera.push_back({{}, {7, 1, 0, 0, 0, 0}});  // six bytes: not a probe, goes to the lock
    b.lote(ip::InputPing{1});
    EXPECT_EQ(b.controle, (std::vector<std::string>{R"({"seq":1,"t":"input_ack"})"}));
    EXPECT_EQ(b.rotas, (std::vector<std::string>{"trava"}));
    EXPECT_TRUE(b.saida->tirar().empty());
    std::lock_guard g(b.m_metricas);
    EXPECT_EQ(b.a.pings_delta, 1u);
    EXPECT_EQ(b.a.eventos_delta, 2u);
    EXPECT_EQ(b.a.roteado_delta, 1u);
}

TEST(CaminhoInput, RotasNaOrdemTravaAjudanteInjetorProprio) {
    struct Caso {
        DestinoRota trava, ajudante;
        std::vector<std::string> rotas;
        bool injetado;
    };
    // Aceito ends the search, while SemRota and Recusado both pass the key on. In the third case
    // the lock refuses and the helper takes it, so nothing is injected; in the last the helper
    // refuses and the path's own injector gets it.
    const Caso casos[] = {
        {DestinoRota::SemRota, DestinoRota::SemRota, {}, true},
        {DestinoRota::Aceito, DestinoRota::Aceito, {"trava"}, false},
        {DestinoRota::Recusado, DestinoRota::Aceito, {"trava", "ajudante"}, false},
        {DestinoRota::SemRota, DestinoRota::Recusado, {"ajudante"}, true},
    };
    for (const auto& c : casos) {
        // A new bench per case, so no held key or recorded route carries over.
        Banco b;
        b.trava = c.trava;
        b.ajudante = c.ajudante;
        b.lote(ip::Key{0x1E, true, false});
        EXPECT_EQ(b.rotas, c.rotas);
        EXPECT_EQ(b.saida->tirar().size(), c.injetado ? 1u : 0u);
    }
}

// The refusals fall at 0, 1 and 3 seconds. The agent is told at 0 and 3, as 1 is inside the
// three-second interval; telemetry goes out only at 0. The failure counter is not throttled and
// reaches 3.
TEST(CaminhoInput, RecusasAvisamOAgenteACada3sEATelemetriaACada60s) {
    Banco b;
    b.saida->aceitar = 0;
    b.lote(ip::MouseMove{1, 1});
    b.relogio.avancar(std::chrono::seconds(1));
    b.lote(ip::MouseMove{2, 2});
    b.relogio.avancar(std::chrono::seconds(2));
    b.lote(ip::MouseMove{3, 3});
    b.executar_no_laco();
    EXPECT_EQ(b.controle, (std::vector<std::string>{R"({"t":"input_bloqueado"})",
                                                    R"({"t":"input_bloqueado"})"}));
    EXPECT_EQ(b.telemetria, (std::vector<std::string>{"input_bloqueado"}));
    std::lock_guard g(b.m_metricas);
    EXPECT_EQ(b.a.falhou_delta, 3u);
}

// The person shared the screen with control left off: the agent's input goes nowhere and is
// not told as a window that blocks it (that would offer administrator access, which cannot
// help); once the person allows control, the next key lands.
TEST(CaminhoInput, SemControleNoDesktopNadaEhInjetadoNemAvisadoComoBloqueio) {
    Banco b;
    b.saida->permitido = false;
    b.saida->aceitar = 0;  // a desktop that shares its screen only takes nothing
    for (int i = 0; i < 3; ++i) {
        b.lote(ip::Key{0x1E, true, false});
        b.lote(ip::MouseButton{0, true});
        // Four seconds exceed the three-second notice interval, so the missing notices cannot be
        // put down to throttling.
        b.relogio.avancar(std::chrono::seconds(4));
    }
    b.executar_no_laco();
    EXPECT_TRUE(b.saida->tirar().empty());
    EXPECT_TRUE(b.controle.empty());
    EXPECT_TRUE(b.telemetria.empty());

    b.saida->permitido = true;
    b.saida->aceitar = 1000;
    b.lote(ip::Key{0x1E, true, false});
    // Exactly one call: the keys and clicks sent while control was off are not replayed once it is
    // allowed.
    EXPECT_EQ(b.saida->tirar(),
              (std::vector<std::vector<input::EventoInput>>{{input::EventoTeclado{0x1E, 0x0008}}}));
    b.executar_no_laco();
    EXPECT_TRUE(b.controle.empty());
}

TEST(CaminhoInput, TeclasSaoLiberadasNaTrocaDeMonitorENoFim) {
    Banco b;
    b.lote(ip::Key{0x2A, true, false});
    boost::asio::co_spawn(b.io, b.caminho->monitor_trocado(std::nullopt), boost::asio::detached);
    b.io.run();
    b.io.restart();
    b.caminho->aguardar_injecoes();
    const input::EventoInput solta_shift = input::EventoTeclado{0x2A, 0x000A};
    // back() is used because the record also holds the press that came before the release.
    EXPECT_EQ(b.saida->tirar().back(), std::vector{solta_shift});

    b.lote(ip::Key{0x1D, true, true});
    b.lote(ip::MouseButton{1, true});
    // Discards the two presses, so the next check sees only what encerrar injects.
    b.saida->tirar();
    b.caminho->encerrar();
    // Both releases come in a single call, the key before the button, and are there as soon as
    // encerrar returns. Key 0x2A is absent, since the monitor change already released it.
    EXPECT_EQ(b.saida->tirar(),
              (std::vector<std::vector<input::EventoInput>>{
                  {input::EventoTeclado{0x1D, 0x000B}, input::EventoMouse{0, 0, 0, 0x0010}}}));
}

// A paste whose keys the client's injector refuses is the host's own failure: a warning in the
// log for each key, and nothing that tells the agent its input was blocked.
TEST(CaminhoInput, ColarRecusadoPeloInjetorSoAvisaNoLog) {
    std::mutex m;
    std::vector<std::string> linhas;
    // Removes a sink that may be left over, as the install below must succeed.
    log::desinstalar_para_testes();
    ASSERT_TRUE(log::instalar([&](std::string_view l) {
        std::lock_guard g(m);
        linhas.emplace_back(l);
    }));
    {
        // The inner scope destroys the bench while the sink is still installed, so lines logged
        // during its teardown are captured too.
        Banco b;
        b.saida->aceitar = 0;
        std::vector<ip::MensagemInput> teclas{ip::Key{0x1D, true, false},
                                              ip::Key{0x1D, false, false}};
        boost::asio::co_spawn(b.io, b.caminho->injetar_do_host(std::move(teclas)),
                              boost::asio::detached);
        b.io.run();
        b.io.restart();
        b.caminho->aguardar_injecoes();
        b.executar_no_laco();
        EXPECT_TRUE(b.controle.empty());
        EXPECT_TRUE(b.telemetria.empty());
    }
    // The sink refers to locals of this test, so it must go before they do; after this `linhas` is
    // read without the mutex.
    log::desinstalar_para_testes();
    std::size_t avisos = 0;
    for (const auto& l : linhas) {
        avisos += l.find(" WARN telvix_app_lib::host: falha ao colar no cliente erro=") !=
                  std::string::npos;
        EXPECT_EQ(l.find("falha ao injetar input"), std::string::npos) << l;
    }
    // One warning for the press and one for the release.
    EXPECT_EQ(avisos, 2u);
}
