/*
 * Checks when a metrics window expires, what it reports, and how encoder state changes become
 * telemetry. The window tests start an accumulator at t0, fill its counters by hand, and emit it
 * at a chosen instant into a recorder that returns events by name. Emitting also prepares the
 * accumulator for the next window, so both the recorded events and what is left in it are checked.
 * The last test drives one engine state through a chain of reports, each depending on the bitrate
 * left by those before it.
 */
#include "pipeline/metricas_pipeline.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

namespace {
const Instante t0 = Instante{} + std::chrono::hours(5);
// The applied bitrate differs from the 3'000'000 passed to emitir_metricas_v2, so the later check
// for 2000 kbps shows which of the two is reported.
const ResumoMotor resumo{"libx264 (software)", "dxgi_sw", "suportado", 2'000'000};
}  // namespace

TEST(MetricasPipeline, JanelaOciosaSaiAos30sSemPercentisNemInput) {
    auto a = novo_acumulador_metricas(0, t0);
    EXPECT_FALSE(janela_metricas_vencida(a, t0 + 29s));
    EXPECT_TRUE(janela_metricas_vencida(a, t0 + 30s));
    TelemetriaGravada t;
    emitir_metricas_v2(a, "s", 0, resumo, 3'000'000, 30, 0, t0 + 30s, t.enviar());
    ASSERT_EQ(t.de("host_metricas_v2").size(), 1u);
    const auto host = t.de("host_metricas_v2")[0].detalhes;
    // Comparing the whole object also proves that no percentile key appears when no sample was
    // taken.
    EXPECT_EQ(host, (nlohmann::json{{"send_busy_pct", 0},
                                    {"pre_encode_drops_delta", 0},
                                    {"keyframes_delta", 0},
                                    {"frames_enviados", 0},
                                    {"send_err_delta", 0},
                                    {"janela_ms", 30000},
                                    {"atividade", false}}));
    const auto enc = t.de("encoder_metricas_v2")[0].detalhes;
    EXPECT_EQ(enc["bitrate_produzido_kbps"], 0);
    EXPECT_EQ(enc["fps_produzido"], 0);
    EXPECT_EQ(enc["motor"], "dxgi_sw");
    EXPECT_EQ(enc["controle_dinamico"], "suportado");
    EXPECT_EQ(enc["bitrate_aplicado_kbps"], 2000);
    EXPECT_TRUE(t.de("input_metricas_v2").empty());
    EXPECT_EQ(a.inicio_janela, t0 + 30s);  // the next window starts at once
}

TEST(MetricasPipeline, JanelaAtivaSaiDepoisDe4sInteiros) {
    auto a = novo_acumulador_metricas(10, t0);
    a.frames_enviados = 10;
    EXPECT_FALSE(janela_metricas_vencida(a, t0 + 4999ms));
    EXPECT_TRUE(janela_metricas_vencida(a, t0 + 5s));
    // Input events alone, without a sent frame, also shorten the window from 30 s to 5 s.
    auto b = novo_acumulador_metricas(0, t0);
    b.eventos_delta = 1;
    EXPECT_TRUE(janela_metricas_vencida(b, t0 + 5s));

    // Samples 1 to 10 have an expected median of 5, a real sample, not the interpolated 5.5.
    for (std::uint32_t i = 1; i <= 10; ++i)
        AcumuladorMetricas::amostrar(a.frame_age_ms, i);
    // 6000 ms busy in a 5000 ms window would be 120%; the report is held at 100.
    a.ocupado_ms = 6000;
    a.bytes_enviados = 625'000;  // 5 Mbit in 5 s
    TelemetriaGravada t;
    // A profile change reset the pipeline's count below the window's base.
    emitir_metricas_v2(a, "s", 3, resumo, 3'000'000, 30, 720, t0 + 5s, t.enviar());
    const auto host = t.de("host_metricas_v2")[0].detalhes;
    EXPECT_EQ(host["frame_age_ms_p50"], 5);
    EXPECT_EQ(host["frame_age_ms_p95"], 10);
    EXPECT_EQ(host["frame_age_ms_max"], 10);
    EXPECT_EQ(host["send_busy_pct"], 100);
    // The base was 10 and the count is now 3, so a plain subtraction would go below zero; the
    // delta is 0 and the base moves to 3.
    EXPECT_EQ(host["pre_encode_drops_delta"], 0);
    EXPECT_EQ(host["atividade"], true);
    const auto enc = t.de("encoder_metricas_v2")[0].detalhes;
    // 625'000 bytes * 8 / 5 s is 1000 kbps, and 10 frames / 5 s is 2 fps.
    EXPECT_EQ(enc["bitrate_produzido_kbps"], 1000);
    EXPECT_EQ(enc["fps_produzido"], 2);
    EXPECT_EQ(enc["altura_alvo"], 720);
    EXPECT_EQ(a.base_descartes_pre_encode, 3u);
    EXPECT_TRUE(a.frame_age_ms.empty());
}

TEST(MetricasPipeline, AmostrasAlemDe4096NaoSaoGuardadas) {
    AcumuladorMetricas a;
    // The last 904 samples are dropped, which bounds the memory of a window.
    for (int i = 0; i < 5000; ++i)
        AcumuladorMetricas::amostrar(a.encoded_bytes, 1);
    EXPECT_EQ(a.encoded_bytes.size(), 4096u);
}

TEST(MetricasPipeline, RelatoriosDoEncoder) {
    TelemetriaGravada t;
    EstadoMotor e("s", 3'000'000);
    relatar_encoder_inicializado(e, kMotorDxgiSw, "libx264 (software)", true, 3'000'000, 30, 1280,
                                 720, t.enviar());
    const auto ini = t.de("encoder_inicializado");
    ASSERT_EQ(ini.size(), 1u);
    EXPECT_EQ(ini[0].detalhes["controle_dinamico"], true);  // a boolean here, text elsewhere
    EXPECT_EQ(ini[0].detalhes["motor"], "dxgi_sw");
    EXPECT_EQ(ler_estado_motor(e).controle_dinamico, "suportado");
    EXPECT_EQ(e.encoder(), "libx264 (software)");

    // A temporary key-frame bitrate and its restore report nothing; the next change does.
    relatar_config_encoder(e, 6'000'000, true, std::nullopt, t.enviar());
    relatar_config_encoder(e, 3'000'000, false, std::nullopt, t.enviar());
    EXPECT_TRUE(t.de("encoder_config_aplicada").empty());
    relatar_config_encoder(e, 2'000'000, false, std::nullopt, t.enviar());
    ASSERT_EQ(t.de("encoder_config_aplicada").size(), 1u);
    EXPECT_EQ(t.de("encoder_config_aplicada")[0].detalhes["confirmacao"], "icodecapi_ok");
    EXPECT_EQ(e.bitrate_aplicado.load(), 2'000'000u);

    relatar_config_encoder(e, 1'000'000, false, encode::ErroEncoder::sistema("set_bitrate", 1),
                           t.enviar());
    const auto falhou = t.de("encoder_config_falhou");
    ASSERT_EQ(falhou.size(), 1u);
    EXPECT_EQ(falhou[0].detalhes["etapa"], "bitrate");
    // The refused 1'000'000 leaves the applied value alone, so the failure event still carries the
    // 2000 kbps of the last accepted change.
    EXPECT_EQ(falhou[0].detalhes["bitrate_aplicado_kbps"], 2000);
}
