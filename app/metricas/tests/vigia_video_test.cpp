/*
 * Drives the stall watch with a fake clock and shared atomics in place of a real session. Each
 * tick advances the clock, adds packets and then runs the progress half and the stall half with
 * the same instant. The results are read back from the captured log lines, the recorded telemetry
 * and the key-frame flag.
 */
#include "metricas/vigia_video.hpp"

#include "metricas/tests/apoio_metricas.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;

namespace {

struct VigiaVideoTeste : teste_metricas::LogCapturado {
    RelogioFalso relogio;
    std::shared_ptr<std::atomic<std::uint64_t>> quadros =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> conectado = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> keyframe = std::make_shared<std::atomic<bool>>(false);
    teste_metricas::TelemetriaGravada telemetria;
    std::unique_ptr<VigiaVideo> vigia;

    void SetUp() override {
        // The log capture must be installed first, so that lines written by the watch reach the
        // list. The watch then takes its starting instants from the fake clock, which makes set-up
        // t = 0 for every test.
        teste_metricas::LogCapturado::SetUp();
        vigia = std::make_unique<VigiaVideo>(
            relogio, LigacoesVigiaVideo{quadros, conectado, keyframe, telemetria.enviar()});
    }
    // One tick, `d` after the previous one, optionally with new frames.
    void tick(std::chrono::seconds d, std::uint64_t novos_quadros = 0) {
        relogio.avancar(d);
        *quadros += novos_quadros;
        const auto agora = relogio.agora();
        vigia->verificar_progresso(agora);
        vigia->verificar_travamento(agora);
    }
    std::size_t travamentos() const {
        // Level, target and field are part of the searched text, so the recovery line, which is
        // also a warning, is not counted.
        return com_texto(
                   "WARN telvix_app_lib::host: nenhum frame do pipeline; pedindo keyframe "
                   "segundos=8")
            .size();
    }
};

TEST_F(VigiaVideoTeste, OitoSegundosSemQuadroTravamUmaVez) {
    for (int i = 0; i < 7; ++i)
        tick(1s);
    EXPECT_FALSE(vigia->travado());
    EXPECT_EQ(travamentos(), 0u);
    EXPECT_FALSE(keyframe->load());

    tick(1s);  // 8 s after set-up
    EXPECT_TRUE(vigia->travado());
    EXPECT_EQ(travamentos(), 1u);
    // Taking the request also clears it, so the check after the next five ticks shows that the
    // same stall does not ask again.
    EXPECT_TRUE(keyframe->exchange(false));
    ASSERT_EQ(telemetria.com_nome("video_travado").size(), 1u);
    EXPECT_EQ(telemetria.com_nome("video_travado")[0].detalhes.dump(), "{}");

    for (int i = 0; i < 5; ++i)
        tick(1s);
    EXPECT_EQ(travamentos(), 1u);
    EXPECT_FALSE(keyframe->load());
    EXPECT_EQ(telemetria.eventos.size(), 1u);
}

TEST_F(VigiaVideoTeste, DuracaoDoTravamentoEntreOsTicksComQuadroNovo) {
    tick(1s, 3);  // last new packet seen at t = 1
    // The stall is reported at t = 9 and the loop ends at t = 13. The length is still counted from
    // the last packet at t = 1, so recovery at t = 14 gives 13 s and not 5.
    for (int i = 0; i < 12; ++i)
        tick(1s);
    ASSERT_TRUE(vigia->travado());
    tick(1s, 1);  // t = 14: 13 s after the last tick that saw a packet
    EXPECT_FALSE(vigia->travado());
    ASSERT_EQ(com_texto("vídeo voltou após travar").size(), 1u);
    EXPECT_NE(com_texto("vídeo voltou após travar")[0].find("WARN"), std::string::npos);
    EXPECT_NE(com_texto("vídeo voltou após travar")[0].find("segundos=13"), std::string::npos);
    auto fim = telemetria.com_nome("video_destravou");
    ASSERT_EQ(fim.size(), 1u);
    EXPECT_EQ(fim[0].detalhes.dump(), R"({"parado_s":13})");

    // a new stall is reported again once frames stopped anew
    for (int i = 0; i < 8; ++i)
        tick(1s);
    // The gap restarts at the recovery, t = 14, so the eighth tick, t = 22, reports the second
    // stall.
    EXPECT_EQ(travamentos(), 2u);
}

TEST_F(VigiaVideoTeste, SemConexaoOIntervaloNaoContaAteElaSubir) {
    conectado->store(false);
    for (int i = 0; i < 20; ++i)
        tick(1s);
    EXPECT_FALSE(vigia->travado());
    EXPECT_TRUE(telemetria.eventos.empty());
    conectado->store(true);  // the gap began before the connection came up
    // The gap is 21 s by now, so the first connected tick reports at once.
    tick(1s);
    EXPECT_TRUE(vigia->travado());
    EXPECT_EQ(travamentos(), 1u);
}

TEST_F(VigiaVideoTeste, QuadrosContinuosNuncaTravam) {
    for (int i = 0; i < 30; ++i)
        tick(1s, 30);
    EXPECT_TRUE(linhas.empty());
    EXPECT_TRUE(telemetria.eventos.empty());
}

}  // namespace
