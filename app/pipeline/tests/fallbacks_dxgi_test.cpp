// The engine's answers to encoders that cannot be built or keep failing, and the software
// encoder's frame-rate ceiling, with scripted capture and encoders.
#include "pipeline/tests/apoio_pipeline.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

// Walks the whole chain of retries for a failure that may be temporary. The four failure events
// match four attempts: hardware at 1080, hardware at 720, then software twice. Only after the last
// does the reserve engine take over, and the GPU is not marked as rejected for later pipelines.
TEST(FallbacksDxgi, EncoderDeHardwareRecusadoTentaAlturaSeguraSoftwareENovaTentativaAntesDoGdi) {
    BancadaMotor b;
    b.com_reserva = true;
    b.erro_hardware = encode::ErroEncoder::sistema("SetOutputType", -22, "formato");
    // Hardware creation fails through the error set above and leaves this counter alone, so only
    // the software attempts use it up: 10 - 2 = 8.
    b.encoders.falhas_criacao = 10;
    b.roteiro.quadros(6, 50ms, 1920, 1080);
    ASSERT_TRUE(b.executar());
    EXPECT_EQ(b.motivos_reserva, std::vector<std::string>{"codec_init"});
    EXPECT_FALSE(b.achados->gpu_reprovada.load());
    // 1080 lines failed on hardware, then 720 lines on hardware, then software twice.
    EXPECT_EQ(b.tentativas_hardware, 2);
    EXPECT_EQ(b.encoders.falhas_criacao, 8);
    EXPECT_EQ(b.controles->altura_alvo.load(), 720u);
    const auto segura = b.telemetria.de("codec_tentando_altura_segura");
    ASSERT_EQ(segura.size(), 1u);
    EXPECT_EQ(segura[0].detalhes,
              (nlohmann::json{{"contexto", "SetOutputType"}, {"de", 1080}, {"para", 720}}));
    const auto falhas = b.telemetria.de("monitor_codec_falhou");
    ASSERT_EQ(falhas.size(), 4u);
    // The code -22 is reported as its unsigned 32-bit pattern: 2^32 - 22 is 0xFFFFFFEA.
    EXPECT_EQ(falhas[0].detalhes["hresult"], "0xFFFFFFEA");
    EXPECT_EQ(falhas[0].detalhes["deterministico"], false);
    EXPECT_EQ(falhas[0].detalhes["largura"], 1920);
    EXPECT_EQ(falhas[3].detalhes["tentativa"], 2);
}

// This failure would repeat on any attempt, so hardware is tried once and the verdict is stored in
// the findings shared between pipelines.
TEST(FallbacksDxgi, FalhaDeterministicaVaiAoGdiEReprovaAGpuParaOsProximosPipelines) {
    std::shared_ptr<AchadosMaquina> achados;
    {
        BancadaMotor b;
        achados = b.achados;
        b.com_reserva = true;
        b.erro_hardware = encode::ErroEncoder::sistema("cast ID3D11VideoDevice");
        b.roteiro.quadros(3, 50ms);
        ASSERT_TRUE(b.executar());
        EXPECT_EQ(b.motivos_reserva, std::vector<std::string>{"codec_init"});
        EXPECT_EQ(b.tentativas_hardware, 1);
        EXPECT_TRUE(achados->gpu_reprovada.load());
    }
    // A later pipeline of the same process.
    BancadaMotor depois;
    // Must be replaced before the run, since the bench starts with findings of its own.
    depois.achados = achados;
    depois.com_reserva = true;
    depois.roteiro.abriveis.clear();  // the capture is never even opened
    ASSERT_TRUE(depois.executar());
    EXPECT_EQ(depois.motivos_reserva, std::vector<std::string>{"gpu_reprovado"});
}

// Pins the limit on both sides: ten failures in a row are tolerated and the eleventh hands over.
// Frames 50 ms apart are each due at 30 fps, and 14 of them leave some to encode after ten
// failures, which the check for packets needs.
TEST(FallbacksDxgi, OnzeFalhasDeCodificacaoSeguidasEntregamAoGdiDezNao) {
    for (const int falhas : {10, 11}) {
        BancadaMotor b;
        b.com_reserva = true;
        b.encoders.falhas_pendentes = falhas;
        b.roteiro.quadros(14, 50ms);
        ASSERT_TRUE(b.executar());
        if (falhas == 11) {
            EXPECT_EQ(b.motivos_reserva, std::vector<std::string>{"encode"});
        } else {
            EXPECT_TRUE(b.motivos_reserva.empty());
            EXPECT_FALSE(b.pacotes().empty());
        }
    }
}

// Having no hardware encoder is not treated as a failure here: the engine continues in software
// with imposed limits. The 720 is a target, not the resulting size; the event still gives the
// 64x48 screen.
TEST(FallbacksDxgi, SemEncoderDeHardwareAdaptaParaSoftwareComTeto12EAltura720) {
    BancadaMotor b;
    b.erro_hardware = encode::ErroEncoder::nenhum_encoder();
    b.roteiro.quadros(3, 50ms);
    ASSERT_TRUE(b.executar());
    EXPECT_EQ(b.controles->teto_fps.load(), 12u);
    EXPECT_EQ(b.controles->altura_alvo.load(), 720u);
    EXPECT_TRUE(b.controles->limites_impostos.load());
    const auto ev = b.telemetria.de("motor_captura_fallback");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].detalhes, (nlohmann::json{{"adaptador", "falso"},
                                              {"altura", 48},
                                              {"de", "dxgi"},
                                              {"largura", 64},
                                              {"motivo", "sem_encoder_hw"},
                                              {"para", "dxgi_sw"}}));
    EXPECT_EQ(b.controles->estado_motor.motor.load(), kMotorDxgiSw);
}

TEST(FallbacksDxgi, TetoDoSoftwareSobeComCodificacaoBarataERecriaOEncoder) {
    BancadaMotor b;
    b.erro_hardware = encode::ErroEncoder::nenhum_encoder();
    // Every encode costs exactly 10 ms on the fake clock, which makes the reported 95th percentile
    // exactly 10.
    b.encoders.ao_codificar = [&] { b.relogio.avancar(10ms); };
    b.roteiro.quadros(320, 50ms);  // 16 s: three full report windows
    ASSERT_TRUE(b.executar());
    const auto ajustes = b.telemetria.de("motor_sw_teto_ajustado");
    // One adjustment is expected over the whole run, so the ceiling must not climb again with each
    // report window.
    ASSERT_EQ(ajustes.size(), 1u);
    EXPECT_EQ(ajustes[0].detalhes, (nlohmann::json{{"de", 12}, {"p95_ms", 10}, {"para", 17}}));
    EXPECT_EQ(b.controles->teto_fps.load(), 17u);
    // The owner's 30 fps differs from the old ceiling, so it is left alone.
    EXPECT_EQ(b.controles->fps.load(), 30u);
    ASSERT_FALSE(b.encoders.criados.empty());
    // The frame rate is part of the configuration an encoder is created with, so the raised
    // ceiling shows up in the last one created.
    EXPECT_EQ(b.encoders.criados.back().fps, 17u);
}
