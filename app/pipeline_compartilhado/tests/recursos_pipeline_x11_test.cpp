// The shared pipeline started and stopped many times in one process, with the real capture
// and encoder on a private virtual display: when the last member leaves, whether it read
// video first or left at once (a session whose start failed), the capture thread, the
// display connection and the encoder go with it.
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include "../../../components/telvix-core/tests/apoio/recursos_processo.hpp"
#include "pipeline/tests/apoio_tela_x11.hpp"

#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace telvix;
using namespace telvix::pipeline;
using namespace std::chrono_literals;
using telvix::teste::dentro_da_folga;
using telvix::teste::descrever;
using telvix::teste::FolgaRecursos;
using telvix::teste::medir_recursos;
using telvix::teste::RecursosProcesso;

namespace {

class RecursosPipelineX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = XvfbPrivado::iniciar(640, 480);
        if (!xvfb_)
            GTEST_SKIP() << "Xvfb indisponível";
        desenho_.emplace(640, 480);
        ambiente_.executor = rt_.executor();
        ambiente_.servicos = ServicosMotor::reais({});
    }

    // One member joins (starting the pipeline), reads a packet or none, and leaves.
    void ciclo(bool ler_video) {
        auto r = inscrever_no_pipeline(ambiente_, {"sessao-recursos", 0, 2'000'000, 30}, "a");
        ASSERT_TRUE(r) << r.error().texto();
        {
            InscricaoPipeline inscricao = std::move(*r);
            EXPECT_TRUE(inscricao.criou_pipeline());
            auto rx = inscricao.tomar_receptor();
            if (ler_video) {
                std::optional<PacoteVideo> p;
                for (int i = 0; i < 200 && !p; ++i) {
                    desenho_->desenhar();
                    p = rx.recv_bloqueante_por(50ms);
                }
                ASSERT_TRUE(p) << "o pipeline não produziu vídeo";
            }
        }
        EXPECT_FALSE(pipeline_compartilhado_ativo());
    }

    std::optional<XvfbPrivado> xvfb_;
    std::optional<pipeline::teste::Desenho> desenho_;
    Runtime rt_{2, 1};
    AmbientePipeline ambiente_;
};

}  // namespace

TEST_F(RecursosPipelineX11, UltimoASairLevaThreadDeCapturaTelaECodificador) {
    constexpr int AQUECIMENTO = 3;
    constexpr int CICLOS = 16;
    for (int i = 0; i < AQUECIMENTO; ++i)
        ASSERT_NO_FATAL_FAILURE(ciclo(i % 2 == 0));
    const RecursosProcesso antes = medir_recursos();
    for (int i = 0; i < CICLOS; ++i)
        ASSERT_NO_FATAL_FAILURE(ciclo(i % 2 == 0)) << "ciclo " << i;

    // A capture thread, display connection or encoder left behind per cycle would exceed these
    // bounds many times over; they leave room for idle pool threads and the allocator.
    constexpr FolgaRecursos FOLGA{2, 2, 16 * 1024};
    RecursosProcesso depois;
    for (int i = 0; i < 200; ++i) {
        depois = medir_recursos();
        if (dentro_da_folga(antes, depois, FOLGA))
            break;
        std::this_thread::sleep_for(50ms);
    }
    std::printf("após o aquecimento: %s\napós %d ciclos: %s\n", descrever(antes).c_str(), CICLOS,
                descrever(depois).c_str());
    EXPECT_LE(depois.descritores, antes.descritores + FOLGA.descritores);
    EXPECT_LE(depois.threads, antes.threads + FOLGA.threads);
    EXPECT_LE(depois.rss_kib, antes.rss_kib + FOLGA.rss_kib);
}
