/*
 * Runs the video sending loop on its own thread, with a fake clock and a fake write in place of
 * the network. Tests push packets into `tx`; the loop takes them from the queue, writes them
 * through `l.escrever` and reports through the shared flags and the accumulator in `l`. Since it
 * runs concurrently, tests wait with esperar_ate before they assert. The fixture's mutex guards
 * what the fakes record, and the accumulator has a mutex of its own.
 */
#include "host/envio_video.hpp"
#include "host/tests/sessao_host_apoio.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

namespace telvix::app::teste {
namespace {

// The members are shared by the test's thread and the loop's, so they must outlive the loop;
// TearDown joins the thread before they are destroyed.
struct EnvioVideoTeste : ::testing::Test {
    asio::io_context io;
    RelogioFalso relogio;
    std::thread thread;
    Remetente<pipeline::PacoteVideo> tx;
    LigacoesEnvioVideo l;
    std::mutex m;
    std::vector<bool> escritos;  // key flag of every frame written
    std::atomic<int> modo{0};    // 0 writes, 1 fails, 2 hangs
    std::vector<std::string> controle;

    // Everything in `l` is set before the loop is spawned, and the thread starts last. Each test
    // begins disconnected and with a key frame pending.
    void SetUp() override {
        auto [t, rx] = criar_fila<pipeline::PacoteVideo>(8);
        tx = std::move(t);
        l.contador_quadros = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto conectado = std::make_shared<std::atomic<bool>>(false);
        conectado_ = conectado;
        l.conectado = conectado;
        l.keyframe_pendente = std::make_shared<std::atomic<bool>>(true);
        l.pedido_keyframe = std::make_shared<std::atomic<bool>>(false);
        l.fluxo_encerrado = std::make_shared<std::atomic<bool>>(false);
        l.frame_age_ms = std::make_shared<std::atomic<std::uint32_t>>(0);
        l.send_video_ms = std::make_shared<std::atomic<std::uint32_t>>(0);
        l.acumulador = std::make_shared<AcumuladorSessao>();
        l.marcador_input = std::make_shared<SlotMarcador>();
        // Stands in for the network write; `modo` is read at each call, so a test can change the
        // outcome between frames.
        l.escrever =
            [this](
                std::shared_ptr<const std::vector<std::uint8_t>> d,
                std::chrono::nanoseconds) -> asio::awaitable<transport::ResultadoTransporte<void>> {
            if (modo == 1)
                co_return transport::falha_webrtc("write_sample", ErroWebrtc{"falhou"});
            // An hour of the fake clock, which moves only when a test advances it, so the write
            // stays pending without real waiting.
            if (modo == 2)
                co_await relogio.dormir(std::chrono::hours(1));
            std::lock_guard g(m);
            escritos.push_back(d->at(0) == 1);
            co_return transport::ResultadoTransporte<void>{};
        };
        l.enviar_controle = [this](std::string t) -> asio::awaitable<bool> {
            std::lock_guard g(m);
            controle.push_back(std::move(t));
            co_return true;
        };
        asio::co_spawn(io, laco_envio_video(std::move(rx), l, relogio), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    // Closing the queue is what ends the loop and lets io.run return; joining first would wait
    // forever.
    void TearDown() override {
        tx.reset();
        thread.join();
    }

    // Key frames carry a first byte of 1.
    void enviar(bool chave, Relogio::Instante captura = {}) {
        pipeline::PacoteVideo p;
        p.dados = std::make_shared<const std::vector<std::uint8_t>>(
            std::vector<std::uint8_t>{chave ? std::uint8_t{1} : std::uint8_t{0}});
        p.chave = chave;
        p.instante_captura = captura;
        p.instante_codificado = captura + 3ms;
        ASSERT_TRUE(tx.send_bloqueante(std::move(p)));
    }
    std::vector<bool> vistos() {
        std::lock_guard g(m);
        return escritos;
    }
    std::uint32_t erros() {
        std::lock_guard g(l.acumulador->m);
        return l.acumulador->a.send_err_delta;
    }

    std::shared_ptr<std::atomic<bool>> conectado_;
};

// The first two frames are dropped for want of a connection, yet still counted. Once connected,
// the delta frame is dropped because a key frame is pending, so only the key frame and the delta
// after it are written.
TEST_F(EnvioVideoTeste, SoEnviaConectadoEComecaPorKeyframe) {
    enviar(true);
    enviar(false);
    // Waits until both frames have been taken before connecting; otherwise they could still be in
    // the queue and be written.
    ASSERT_TRUE(esperar_ate([&] { return l.contador_quadros->load() == 2; }));
    EXPECT_TRUE(vistos().empty());
    conectado_->store(true);
    enviar(false);
    enviar(true);
    enviar(false);
    ASSERT_TRUE(esperar_ate([&] { return vistos().size() == 2; }));
    EXPECT_EQ(vistos(), (std::vector<bool>{true, false}));
    // the loop counts a frame once its write has returned, a moment after the fake saw it
    ASSERT_TRUE(esperar_ate([&] {
        std::lock_guard g(l.acumulador->m);
        return l.acumulador->a.frames_enviados == 2;
    }));
    // Locked only after the wait, whose predicate takes this same mutex.
    std::lock_guard g(l.acumulador->m);
    EXPECT_EQ(l.acumulador->a.keyframes_delta, 1u);
    EXPECT_EQ(l.acumulador->a.frame_age_ms.size(), 2u);
}

// The slot holds one marker, so 8 replaces 7. Its injection time is 20 ms: the frame captured at
// 15 ms cannot show the input and leaves the marker in place, and the one at 25 ms takes it.
// Marker 7, injected at 10 ms, would have gone with the first frame.
TEST_F(EnvioVideoTeste, MarcadorVaiParaOPrimeiroQuadroCapturadoDepoisDaInjecao) {
    conectado_->store(true);
    const Relogio::Instante t0{};
    l.marcador_input->guardar(MarcadorInput{7, t0 + 1ms, t0 + 10ms});
    l.marcador_input->guardar(MarcadorInput{8, t0 + 2ms, t0 + 20ms});  // replaces 7
    enviar(true, t0 + 15ms);   // captured before the injection: keeps the marker
    enviar(false, t0 + 25ms);  // takes it
    ASSERT_TRUE(esperar_ate([&] { return vistos().size() == 2; }));
    ASSERT_TRUE(esperar_ate([&] {
        std::lock_guard g(m);
        return controle.size() == 1;
    }));
    EXPECT_EQ(controle[0], R"({"seq":8,"t":"input_frame_marker"})");
    std::lock_guard g(l.acumulador->m);
    EXPECT_EQ(l.acumulador->a.input_seq_ultimo, 8u);
    EXPECT_EQ(l.acumulador->a.correlacoes_delta, 1u);
}

// After a failed write the receiver lacks a frame that later deltas build on, so the loop asks for
// a key frame and drops the delta that comes before it.
TEST_F(EnvioVideoTeste, EscritaQueFalhaPedeKeyframeEDescartaAteEle) {
    conectado_->store(true);
    modo = 1;
    enviar(true);
    // The error must be counted before `modo` changes, or the first write might succeed.
    ASSERT_TRUE(esperar_ate([&] { return erros() == 1; }));
    EXPECT_TRUE(l.keyframe_pendente->load());
    EXPECT_TRUE(l.pedido_keyframe->load());
    modo = 0;
    enviar(false);
    enviar(true);
    ASSERT_TRUE(esperar_ate([&] { return vistos().size() == 1; }));
    EXPECT_EQ(vistos(), std::vector<bool>{true});
}

TEST_F(EnvioVideoTeste, EscritaPenduradaEAbandonadaApos2s) {
    conectado_->store(true);
    modo = 2;
    enviar(true);
    // Two sleepers are expected: the hung write and the loop's time limit. Advancing before both
    // are waiting could miss the limit and leave the test stuck.
    ASSERT_TRUE(esperar_ate([&] { return relogio.esperando() >= 2; }));
    relogio.avancar(2s);
    ASSERT_TRUE(esperar_ate([&] { return erros() == 1; }));
    // The time spent is measured on the fake clock, so it is exactly 2000 ms.
    EXPECT_EQ(l.send_video_ms->load(), 2000u);
    EXPECT_TRUE(l.keyframe_pendente->load());
}

// No packet is sent: closing the queue is enough to mark the stream as ended.
TEST_F(EnvioVideoTeste, FilaFechadaMarcaFluxoEncerrado) {
    tx.reset();
    EXPECT_TRUE(esperar_ate([&] { return l.fluxo_encerrado->load(); }));
}

}  // namespace
}  // namespace telvix::app::teste
