/*
 * Exercises the codec step of the DXGI pipeline: choosing the output size, creating converter and
 * encoder together, and encoding single frames into the packet queue. The test bench supplies a
 * fake clock, recorded encoders and the queue, so times, bitrates and packets can be compared
 * exactly. Frames go through one codec in sequence, because duration and bitrate depend on the
 * call before.
 */
#include "pipeline/codec_dxgi.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

TEST(CodecDxgi, TamanhoDeSaidaPorAlturaAlvo) {
    struct Caso {
        std::uint32_t w, h, alvo;
        TamanhoSaida esperado;
    };
    // A target of 0, or one at or above the screen height, keeps the screen size. Otherwise the
    // height is made even before the width is derived from it: 1079 becomes 1078, and 2560 * 1078
    // / 1440 = 1916.4 gives 1916, whereas 1079 itself would have given 1918.
    const Caso casos[] = {
        {1920, 1080, 0, {1920, 1080}},
        {1920, 1080, 1080, {1920, 1080}},
        {1920, 1080, 2000, {1920, 1080}},
        {1920, 1080, 720, {1280, 720}},
        {2560, 1440, 1079, {1916, 1078}},
        {1920, 1080, 3, {2, 2}},
        // An odd screen keeps its size less the last column and row: NV12 has no odd sizes.
        {1365, 767, 0, {1364, 766}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(tamanho_saida(c.w, c.h, c.alvo), c.esperado)
            << c.w << "x" << c.h << " " << c.alvo;
}

TEST(CodecDxgi, SemEncoderDeHardwareAProximaCriacaoVaiDiretoAoSoftware) {
    BancadaMotor b;
    ServicosMotor s = b.servicos();
    int tentativas_hw = 0;
    s.criar_encoder_hardware = [&](const encode::ConfigEncoder&)
        -> encode::ResultadoEncoder<std::unique_ptr<encode::Encoder>> {
        // Counting the calls shows that the second creation skips hardware altogether, rather than
        // trying it and failing again.
        ++tentativas_hw;
        return std::unexpected(encode::ErroEncoder::nenhum_encoder());
    };
    EXPECT_FALSE(b.achados->encoder_hw_ausente.load());
    for (int i = 0; i < 2; ++i) {
        auto c = criar_conversor_e_encoder(s, 64, 48, 1'000'000, 30, 0, true);
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->hardware());
    }
    EXPECT_EQ(tentativas_hw, 1);
    EXPECT_TRUE(b.achados->encoder_hw_ausente.load());
}

TEST(CodecDxgi, PrimeiroPacoteDuraUmMsEKeyframeFicaNoEstado) {
    BancadaMotor b;
    const ServicosMotor s = b.servicos();
    auto codec = criar_conversor_e_encoder(s, 64, 48, 3'000'000, 30, 0, false);
    ASSERT_TRUE(codec);
    auto pool = captura::PoolTexturas::criar();
    captura::Quadro q;
    q.textura = pool->tomar(64, 48);
    q.largura = 64;
    q.altura = 48;
    // This bitrate and the last instant below live in the caller and carry over between calls.
    // With no last instant the first packet lasts 1 ms, even though 50 ms have passed since the
    // pipeline began.
    std::uint32_t bitrate_codec = 3'000'000;
    std::optional<Instante> ultima;
    ParametrosCodificacao p;
    p.inicio_pipeline = b.relogio.agora();
    p.t = p.inicio_pipeline + 50ms;
    auto r =
        codificar_quadro_dxgi(&*codec, &q, b.fila.first, *b.controles, p, bitrate_codec, ultima, s);
    ASSERT_TRUE(r);
    // The outer result reports errors; the inner flag reports whether the queue was closed.
    EXPECT_FALSE(*r);
    // A boosted repeat, then a normal frame: the bitrate changes twice.
    p.t += 40ms;
    p.boost = true;
    p.bitrate_boost = 6'000'000;
    p.forcar_keyframe = true;
    ASSERT_TRUE(codificar_quadro_dxgi(&*codec, &q, b.fila.first, *b.controles, p, bitrate_codec,
                                      ultima, s));
    p.t += 40ms;
    p.boost = p.forcar_keyframe = false;
    ASSERT_TRUE(codificar_quadro_dxgi(&*codec, &q, b.fila.first, *b.controles, p, bitrate_codec,
                                      ultima, s));
    EXPECT_EQ(b.encoders.bitrates, (std::vector<std::uint32_t>{6'000'000, 3'000'000}));
    const auto pacotes = b.pacotes();
    ASSERT_EQ(pacotes.size(), 3u);
    EXPECT_EQ(pacotes[0].duracao, 1ms);
    EXPECT_EQ(pacotes[1].duracao, 40ms);
    EXPECT_TRUE(pacotes[1].chave);
    EXPECT_EQ(b.controles->estado_motor.keyframe_bytes.load(), pacotes[1].dados->size());
    EXPECT_EQ(codec->tempos_codificacao.size(), 3u);

    // A closed queue is reported, not an error.
    b.fila.second.close();
    p.t += 40ms;
    auto fechada =
        codificar_quadro_dxgi(&*codec, &q, b.fila.first, *b.controles, p, bitrate_codec, ultima, s);
    ASSERT_TRUE(fechada);
    EXPECT_TRUE(*fechada);
}
