/*
 * Drives the shared pipeline from joining to shutdown with engines under the tests' control in
 * place of screen capture. MotorRoteirizado sends the packets a test queues, Bancada joins it to a
 * manual clock and recorded telemetry, and proximo reads what a member received. The last two
 * tests use engines that hold on after the stop request, to check how a new pipeline waits for the
 * old one. The pipeline slot belongs to the whole process, so each test has to end with its
 * members gone.
 */
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"

#include <telvix/core/runtime.hpp>

#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

namespace {

// An engine that sends what the test hands it, fails when told to, and stops on `parar`.
struct MotorRoteirizado {
    // One step of the script: a packet to send, or, with falhar set, an engine error and no
    // packet.
    struct Comando {
        std::optional<PacoteVideo> pacote;
        bool falhar = false;
    };
    std::pair<Remetente<Comando>, Receptor<Comando>> fila = criar_fila<Comando>(64);
    // Counts the engine's starts, which shows whether a second session started another one.
    std::atomic<int> execucoes{0};

    // The returned function keeps a pointer to this object, so the object must outlive the capture
    // thread that runs it.
    MotorPipeline motor() {
        return [this](CanaisMotor& canais, const ServicosMotor&) -> ResultadoMotor {
            ++execucoes;
            while (!canais.controles->parar.load()) {
                // The short time-out brings the loop back to the stop flag when the script has
                // nothing left to send.
                auto c = fila.second.recv_bloqueante_por(std::chrono::milliseconds(10));
                if (!c)
                    continue;
                if (c->falhar)
                    return std::unexpected(
                        ErroPipeline(captura::ErroCaptura::sistema("AcquireNextFrame", 1)));
                // Tries the same packet again until there is room, so a full queue delays the
                // script but loses nothing. The stop flag is still read about every 10 ms.
                while (!canais.controles->parar.load()) {
                    auto r = canais.envio.send_bloqueante_por(*c->pacote, 10ms);
                    // A closed queue will take no more packets, so trying again would be
                    // pointless.
                    if (r || r.error() == ErroEnvio::Fechada)
                        break;
                }
            }
            return {};
        };
    }
    // The single data byte identifies the packet, and the tests compare it with what proximo
    // returns.
    void enviar(std::uint8_t n, bool chave) {
        PacoteVideo p;
        p.dados = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{n});
        p.chave = chave;
        ASSERT_TRUE(fila.first.try_send(Comando{std::move(p), false}));
    }
    void falhar() { ASSERT_TRUE(fila.first.try_send(Comando{std::nullopt, true})); }
};

// Declared before the memberships in each test, and so destroyed after them: the last leave stops
// the capture thread while the engine, clock and telemetry it uses still exist.
struct Bancada {
    Runtime rt{2, 1};
    RelogioManual relogio;
    TelemetriaGravada telemetria;
    MotorRoteirizado motor;

    AmbientePipeline ambiente() {
        AmbientePipeline a;
        a.executor = rt.executor();
        // The one-second limit on key frame requests runs on this clock, which moves only when a
        // test advances it.
        a.servicos.agora = [this] { return relogio.agora(); };
        a.servicos.telemetria = telemetria.enviar();
        a.motor = motor.motor();
        return a;
    }
    // The default request is monitor 0 at 3,000,000 bit/s and 30 fps for session s1; it takes
    // effect only for the member that creates the pipeline.
    InscricaoPipeline inscrever(std::string rotulo, PedidoPipeline p = {"s1", 0, 3'000'000, 30}) {
        auto r = inscrever_no_pipeline(ambiente(), std::move(p), std::move(rotulo));
        EXPECT_TRUE(r);
        return std::move(*r);
    }
};

// The next packet's first byte, or -1 when nothing came within the (generous) wait.
int proximo(Receptor<PacoteVideo>& rx) {
    // The result -1 covers both a time-out and an ended queue; where the difference matters, the
    // test also asks the receiver's terminou.
    auto p = rx.recv_bloqueante_por(std::chrono::seconds(5));
    return p ? (*p->dados)[0] : -1;
}

}  // namespace

TEST(PipelineCompartilhado, PrimeiroCriaSegundoEntraEPedeKeyframe) {
    // Holds only if the tests that ran before left no member behind in the process-wide slot.
    EXPECT_FALSE(pipeline_compartilhado_ativo());
    Bancada b;
    auto a = b.inscrever("agente A");
    EXPECT_TRUE(pipeline_compartilhado_ativo());
    EXPECT_EQ(a.id(), 1u);
    EXPECT_TRUE(a.criou_pipeline());
    // Only a joiner raises the request at once; the creator starts with the stream itself.
    EXPECT_FALSE(a.pedido_keyframe()->load());
    auto rx_a = a.tomar_receptor();
    b.motor.enviar(1, true);
    b.motor.enviar(2, false);
    EXPECT_EQ(proximo(rx_a), 1);
    EXPECT_EQ(proximo(rx_a), 2);

    auto c = b.inscrever("agente B", {"s2", 5, 100, 1});  // a joiner's request changes nothing
    EXPECT_EQ(c.id(), 2u);
    EXPECT_FALSE(c.criou_pipeline());
    // The flag stays up because the scripted engine never reads or clears it.
    EXPECT_TRUE(c.pedido_keyframe()->load());
    // The second session asked for monitor 5, 100 bit/s and 1 fps; the cells still hold the
    // creator's values.
    EXPECT_EQ(c.controles().fps.load(), 30u);
    EXPECT_EQ(c.controles().monitor_solicitado.load(), 0u);
    EXPECT_EQ(b.motor.execucoes.load(), 1);
    EXPECT_EQ(c.listar_participantes(), (std::vector<std::string>{"agente A", "agente B"}));

    auto rx_c = c.tomar_receptor();
    // Not a key frame, so the first member gets it and the newcomer, still waiting, is passed
    // over.
    b.motor.enviar(3, false);
    b.motor.enviar(4, true);
    EXPECT_EQ(proximo(rx_a), 3);
    EXPECT_EQ(proximo(rx_a), 4);
    EXPECT_EQ(proximo(rx_c), 4);  // the newcomer starts at the key frame
}

TEST(PipelineCompartilhado, SoODonoMudaAImagemComValoresLimitados) {
    Bancada b;
    auto dono = b.inscrever("A");
    auto outro = b.inscrever("B");
    EXPECT_TRUE(dono.dono_da_imagem());
    EXPECT_FALSE(outro.dono_da_imagem());

    // Both values lie under the manual floors of 8 fps and 700,000 bit/s and are raised to them.
    EXPECT_EQ(dono.aplicar_config_manual(5, 100), (TaxaAplicada{8, 700'000}));
    // Both values lie over the fixed tops of 30 fps and 8,000,000 bit/s.
    EXPECT_EQ(dono.aplicar_config_manual(60, 9'000'000), (TaxaAplicada{30, 8'000'000}));
    dono.controles().teto_fps = 12;
    // The ceiling of 12 cuts the 20 fps, while 150,000 bit/s rises to the controller's floor of
    // 200,000.
    EXPECT_EQ(dono.aplicar_taxa_controlador(20, 150'000), (TaxaAplicada{12, 200'000}));
    // A ceiling under the controller's floor of 5 gives way to it, so the next request ends at 5
    // fps and not at 3.
    dono.controles().teto_fps = 3;
    EXPECT_EQ(dono.aplicar_taxa_controlador(20, 1'000'000), (TaxaAplicada{5, 1'000'000}));
    const auto solicitadas = b.telemetria.de("encoder_config_solicitada");
    // One event for each of the four owner requests above.
    ASSERT_EQ(solicitadas.size(), 4u);
    EXPECT_EQ(solicitadas[0].detalhes["origem"], "manual_ou_transitorio");
    EXPECT_EQ(solicitadas[0].detalhes["fps_pedido"], 5);
    // The event carries the clamped bitrate in kbit/s: 700,000 divided by 1000.
    EXPECT_EQ(solicitadas[0].detalhes["bitrate_alvo_kbps"], 700);
    EXPECT_EQ(solicitadas[0].sessao_id, "s1");

    // A non-owner gets the values in force and changes nothing.
    EXPECT_EQ(outro.aplicar_config_manual(10, 2'000'000), (TaxaAplicada{5, 1'000'000}));
    outro.definir_altura_alvo(480);
    // Profile 7 is what the pipeline started with; the 3 asked for here is not stored.
    EXPECT_EQ(outro.definir_perfil_latencia(3), 7u);
    outro.solicitar_troca_monitor(2);
    // The count is still four, so the refused request was not reported either.
    EXPECT_EQ(b.telemetria.de("encoder_config_solicitada").size(), 4u);
    EXPECT_EQ(dono.controles().altura_alvo.load(), 0u);
    EXPECT_EQ(dono.controles().monitor_solicitado.load(), 0u);

    // The engine has no maximum height yet, so 0 is stored unchanged.
    dono.definir_altura_alvo(0);
    EXPECT_EQ(dono.controles().altura_alvo.load(), 0u);
    // With a maximum of 720 in place, the same request for 0 has to give 720, and writing the
    // height has to clear limites_impostos.
    dono.controles().estado_motor.altura_maxima = 720;
    dono.controles().limites_impostos = true;
    dono.definir_altura_alvo(0);
    EXPECT_EQ(dono.controles().altura_alvo.load(), 720u);
    EXPECT_FALSE(dono.controles().limites_impostos.load());
    dono.definir_altura_alvo(1080);
    EXPECT_EQ(dono.controles().altura_alvo.load(), 720u);
    // The ceiling is still 3 from above, so 15 fps comes down to the floor of 5; the height of 480
    // is under the maximum and stays.
    EXPECT_EQ(dono.pedir_config_controlador(15, 500'000, 480), (TaxaAplicada{5, 500'000}));
    EXPECT_EQ(dono.controles().altura_alvo.load(), 480u);
    // The event went out before the new height was stored, so it shows the 720 that was in force
    // until then.
    EXPECT_EQ(b.telemetria.de("encoder_config_solicitada").back().detalhes["altura_alvo"], 720);

    // Any count other than zero would do; it has to be gone once the profile is set.
    dono.controles().descartes_pre_encode = 9;
    EXPECT_EQ(dono.definir_perfil_latencia(0), 1u);
    EXPECT_EQ(dono.controles().descartes_pre_encode.load(), 0u);
    EXPECT_EQ(dono.definir_perfil_latencia(9), 7u);

    dono.solicitar_troca_monitor(2);
    EXPECT_EQ(dono.controles().monitor_solicitado.load(), 2u);
    dono.controles().monitor_recusado = 2;
    // Asked by the other member first, to show that its call leaves the refusal in place for the
    // owner.
    EXPECT_EQ(outro.tomar_monitor_recusado(), std::nullopt);
    EXPECT_EQ(dono.tomar_monitor_recusado(), 2u);
    // The call before put -1 back, so the same refusal is not reported twice.
    EXPECT_EQ(dono.tomar_monitor_recusado(), std::nullopt);
}

TEST(PipelineCompartilhado, DonoSaiOSeguinteAssumeEOUltimoPara) {
    LogGravado log;
    Bancada b;
    // Held in optionals so that each member can leave at a chosen point with reset.
    auto a = std::make_optional(b.inscrever("A"));
    auto c = std::make_optional(b.inscrever("B"));
    auto d = std::make_optional(b.inscrever("C"));
    auto aviso = a->aviso_participantes();
    // Read after the three joins, which raise it too, so the difference further down counts only
    // leaves.
    const auto geracao = aviso->geracao();
    c.reset();  // a non-owner leaves: no log line
    EXPECT_EQ(log.contar("dono da imagem saiu"), 0u);
    a.reset();
    EXPECT_EQ(log.contar("dono da imagem saiu; o atendente seguinte assume"), 1u);
    EXPECT_TRUE(d->dono_da_imagem());
    // One step for each of the two leaves, whether or not the owner was the one to go.
    EXPECT_EQ(aviso->geracao(), geracao + 2);
    EXPECT_TRUE(pipeline_compartilhado_ativo());
    // Blocks until the capture thread has ended, so the checks that follow need no wait of their
    // own.
    d.reset();  // the last member: the thread stops, nothing is logged about the owner
    EXPECT_EQ(log.contar("dono da imagem saiu"), 1u);
    EXPECT_FALSE(pipeline_compartilhado_ativo());
    EXPECT_EQ(log.contar("ERROR"), 0u);
}

// Two members read at once and the third does not read at all. More than one member is needed
// here, because a lone one would hold the capture back instead of losing packets.
TEST(PipelineCompartilhado, MembroLentoPerdeAteOKeyframeEPedidosSaoUmPorSegundo) {
    Bancada b;
    auto a = b.inscrever("A");
    auto c = b.inscrever("B");
    auto lento = b.inscrever("C");
    auto rx_a = a.tomar_receptor();
    auto rx_c = c.tomar_receptor();
    auto rx_lento = lento.tomar_receptor();
    auto pedido = a.pedido_keyframe();

    b.motor.enviar(1, true);
    EXPECT_EQ(proximo(rx_a), 1);
    EXPECT_EQ(proximo(rx_c), 1);
    // The second and third joins raised the flag; it is cleared here so that only a loss can raise
    // it again.
    pedido->store(false);
    // The fan-out handles packets in order: once a member holds packet n + 1, whatever packet n
    // did to the request flag is done. The slow member's queue holds 8: packets 1..8; packet 9
    // finds it full.
    for (std::uint8_t n = 2; n <= 12; ++n) {
        b.motor.enviar(n, false);
        EXPECT_EQ(proximo(rx_a), n);
        EXPECT_EQ(proximo(rx_c), n);
        // The loss of packet 9 set the flag. Clearing it now shows whether packets 10 to 12, which
        // the slow member also misses, raise it a second time.
        if (n == 10) {
            EXPECT_TRUE(pedido->load());  // the first loss asked for a key frame
            pedido->store(false);
        }
    }
    EXPECT_FALSE(pedido->load());  // not again within the same second
    // Exactly one second is enough, since the fan-out compares with greater or equal.
    b.relogio.avancar(1s);
    // Packet 13 raises the request, and the arrival of packet 14 proves that 13 has been dealt
    // with.
    for (std::uint8_t n = 13; n <= 14; ++n) {
        b.motor.enviar(n, false);
        EXPECT_EQ(proximo(rx_a), n);
        EXPECT_EQ(proximo(rx_c), n);
    }
    EXPECT_TRUE(pedido->load());

    // The packets queued before the loss are intact and in order; only 9 and later are missing.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(proximo(rx_lento), n);
    // The slow member's queue has room again by now, yet a delta packet is still withheld from it.
    b.motor.enviar(15, false);
    b.motor.enviar(16, true);
    EXPECT_EQ(proximo(rx_a), 15);
    EXPECT_EQ(proximo(rx_a), 16);
    EXPECT_EQ(proximo(rx_lento), 16);  // nothing until the key frame
}

TEST(PipelineCompartilhado, MotorQueFalhaEncerraAsFilasDosMembrosDepoisDeDrenadas) {
    Bancada b;
    auto a = b.inscrever("A");
    auto c = b.inscrever("B");
    auto rx_a = a.tomar_receptor();
    auto rx_c = c.tomar_receptor();
    b.motor.enviar(1, true);
    // Queued behind packet 1, so the engine sends that packet before it fails.
    b.motor.falhar();
    EXPECT_EQ(proximo(rx_a), 1);
    EXPECT_EQ(proximo(rx_c), 1);
    EXPECT_EQ(proximo(rx_a), -1);  // the end, not a time-out
    EXPECT_EQ(proximo(rx_c), -1);
    // Tells the ended queue apart from a time-out, as -1 alone cannot.
    EXPECT_TRUE(rx_a.terminou());
    EXPECT_TRUE(rx_c.terminou());
    // The end is reported once for the pipeline, not once for each member.
    EXPECT_EQ(b.telemetria.de("pipeline_encerrado").size(), 1u);
}

TEST(PipelineCompartilhado, NovoPipelineEsperaACapturaAnteriorPararSemPrenderORuntime) {
    // One worker will be blocked in the leave of the first member, so the second has to serve the
    // join and the other task.
    Runtime rt{2, 1};
    // The first pipeline's engine is slow to stop: after the stop request it holds on until
    // the test lets it go.
    std::promise<void> soltar_a;
    std::shared_future<void> solto_a = soltar_a.get_future().share();
    std::atomic<bool> a_parando{false}, a_terminou{false};
    AmbientePipeline amb_a;
    amb_a.executor = rt.executor();
    // Long enough that the first pipeline's leave does not give up and detach its thread during
    // the test.
    amb_a.limite_parada = std::chrono::seconds(60);
    amb_a.motor = [&](CanaisMotor& canais, const ServicosMotor&) -> ResultadoMotor {
        while (!canais.controles->parar.load())
            std::this_thread::sleep_for(5ms);
        a_parando = true;
        // Plays the slow stop: the request has been seen, but the engine does not return until the
        // promise is set.
        solto_a.wait();
        a_terminou = true;
        return {};
    };
    std::atomic<int> b_execucoes{0};
    std::atomic<bool> a_terminou_antes_de_b{false};
    // Copies the limit of 60 s as well, so the new capture keeps waiting for the old one until the
    // test releases it.
    AmbientePipeline amb_b = amb_a;
    amb_b.motor = [&](CanaisMotor& canais, const ServicosMotor&) -> ResultadoMotor {
        // Recorded at the very start of the second engine, to be checked after the old one has
        // been released.
        a_terminou_antes_de_b = a_terminou.load();
        ++b_execucoes;
        while (!canais.controles->parar.load())
            std::this_thread::sleep_for(5ms);
        return {};
    };

    auto a = inscrever_no_pipeline(amb_a, {"s1", 0, 3'000'000, 30}, "A");
    ASSERT_TRUE(a);
    // The last member leaves on a runtime worker, which waits there for the capture thread.
    std::promise<void> saiu;
    // The membership moves into the task, and its reset there runs the whole leave on the worker.
    // What stays behind in a is a moved-from object that leaves nothing.
    asio::post(rt.executor(),
               [insc = std::make_shared<std::optional<InscricaoPipeline>>(std::move(*a)),
                &saiu]() mutable {
                   insc->reset();
                   saiu.set_value();
               });
    // Bounds the polling loops, so a failure shows up as a failed check and not as a test that
    // hangs.
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (!a_parando.load() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(a_parando.load());

    // A new session joins from the other worker meanwhile: it gets a new pipeline at once.
    std::promise<std::optional<InscricaoPipeline>> entrou;
    asio::post(rt.executor(), [&] {
        auto r = inscrever_no_pipeline(amb_b, {"s2", 0, 3'000'000, 30}, "B");
        entrou.set_value(r ? std::make_optional(std::move(*r)) : std::nullopt);
    });
    auto f_entrou = entrou.get_future();
    // The join has to return while the old engine is still held, because the waiting is done on
    // the new capture thread and not in the call.
    ASSERT_EQ(f_entrou.wait_for(10s), std::future_status::ready);
    auto b = f_entrou.get();
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->criou_pipeline());
    // The runtime keeps serving other tasks.
    std::promise<void> servida;
    asio::post(rt.executor(), [&] { servida.set_value(); });
    EXPECT_EQ(servida.get_future().wait_for(10s), std::future_status::ready);
    // The new capture does not start while the old one still runs.
    std::this_thread::sleep_for(300ms);
    // The new thread exists by now but is still waiting for the old one's future, so its engine
    // has not been entered.
    EXPECT_EQ(b_execucoes.load(), 0);

    // Ends the old engine, which lets both the blocked leave and the waiting capture thread go on.
    soltar_a.set_value();
    EXPECT_EQ(saiu.get_future().wait_for(30s), std::future_status::ready);
    while (b_execucoes.load() == 0 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(b_execucoes.load(), 1);
    EXPECT_TRUE(a_terminou_antes_de_b.load());
    b.reset();
    EXPECT_FALSE(pipeline_compartilhado_ativo());
}

// A capture thread that never stops holds a new pipeline back for 5 s, and no longer: the new
// session's video starts then, while the old thread is left to finish on its own.
TEST(PipelineCompartilhado, NovoPipelineSegueDepoisDeCincoSegundosSeACapturaAnteriorNaoPara) {
    Runtime rt{2, 1};
    std::promise<void> soltar_a;
    std::shared_future<void> solto_a = soltar_a.get_future().share();
    std::atomic<bool> a_parando{false}, a_terminou{false};
    AmbientePipeline amb_a;
    amb_a.executor = rt.executor();
    // Keeps the first member's leave waiting for its thread throughout, so the limit under test is
    // only the new pipeline's 5 s.
    amb_a.limite_parada = std::chrono::seconds(60);
    amb_a.motor = [&](CanaisMotor& canais, const ServicosMotor&) -> ResultadoMotor {
        while (!canais.controles->parar.load())
            std::this_thread::sleep_for(5ms);
        a_parando = true;
        solto_a.wait();
        a_terminou = true;
        return {};
    };
    // The new pipeline keeps the application's own limit.
    AmbientePipeline amb_b;
    // Filled in from the defaults and not copied from amb_a, whose 60 s would hide the limit being
    // tested.
    amb_b.executor = rt.executor();
    ASSERT_EQ(amb_b.limite_parada, std::chrono::milliseconds(5000));
    std::promise<std::chrono::steady_clock::time_point> b_comecou;
    std::atomic<bool> a_rodava_quando_b_comecou{false};
    amb_b.motor = [&](CanaisMotor& canais, const ServicosMotor&) -> ResultadoMotor {
        a_rodava_quando_b_comecou = !a_terminou.load();
        // The time is taken inside the engine, so a delay in the test's own thread does not
        // distort it.
        b_comecou.set_value(std::chrono::steady_clock::now());
        while (!canais.controles->parar.load())
            std::this_thread::sleep_for(5ms);
        return {};
    };

    // However the test ends, the old thread is let go before what it uses goes.
    struct Soltar {
        std::promise<void>& p;
        bool feito = false;
        void agora() {
            // The exchange lets the first call through and no other: the test calls this itself
            // and the destructor calls it again, and setting a promise twice throws.
            if (!std::exchange(feito, true))
                p.set_value();
        }
        ~Soltar() { agora(); }
    } soltar{soltar_a};
    auto a = inscrever_no_pipeline(amb_a, {"s1", 0, 3'000'000, 30}, "A");
    ASSERT_TRUE(a);
    auto saiu = std::make_shared<std::promise<void>>();
    auto f_saiu = saiu->get_future();
    asio::post(
        rt.executor(),
        [insc = std::make_shared<std::optional<InscricaoPipeline>>(std::move(*a)), saiu]() mutable {
            insc->reset();
            saiu->set_value();
        });
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (!a_parando.load() && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(a_parando.load());

    LogGravado log;
    // Taken before the join, so the measured time includes the new thread's whole wait and cannot
    // fall short of the limit.
    const auto entrada = std::chrono::steady_clock::now();
    std::optional<InscricaoPipeline> b;
    {
        auto r = inscrever_no_pipeline(amb_b, {"s2", 0, 3'000'000, 30}, "B");
        ASSERT_TRUE(r);
        b.emplace(std::move(*r));
    }
    auto f_comecou = b_comecou.get_future();
    // Not before the limit: two captures never run at once while the old one may still stop.
    EXPECT_EQ(f_comecou.wait_for(4500ms), std::future_status::timeout);
    // But at the limit, with the old thread still running.
    ASSERT_EQ(f_comecou.wait_for(20s), std::future_status::ready);
    EXPECT_GE(f_comecou.get() - entrada, 5000ms);
    // Confirms that the new capture began because the limit ran out and not because the old engine
    // had ended.
    EXPECT_TRUE(a_rodava_quando_b_comecou.load());
    EXPECT_EQ(log.contar("thread de captura anterior não terminou a tempo; a nova segue"), 1u);

    // The new pipeline stops and ends while the old engine is still held, so its leave does not
    // depend on the old thread.
    b.reset();
    soltar.agora();
    // The first leave was still within its 60 s, so it completes once the old engine returns.
    EXPECT_EQ(f_saiu.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(pipeline_compartilhado_ativo());
}
