#pragma once
// A codec of the engine with a scripted software encoder that keeps every frame it is given,
// the step run on frames built by hand, and the whole conversion of a frame done from scratch,
// for tests of what the encoder receives.
#include "pipeline/codec_dxgi.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"

#include <telvix/encode/escala_bgra.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <random>

namespace telvix::pipeline::teste {

// The whole conversion of a frame for an encoder of the given size, done from scratch.
inline std::vector<std::uint8_t> conversao_inteira(std::span<const std::uint8_t> bgra,
                                                   std::uint32_t w, std::uint32_t h,
                                                   TamanhoSaida saida) {
    std::vector<std::uint8_t> nv12;
    if (saida.largura == (w & ~1u) && saida.altura == (h & ~1u)) {
        encode::bgra_para_nv12_cpu(bgra, w, h, nv12);
        return nv12;
    }
    std::vector<std::uint8_t> escalado;
    encode::EscalaBgra(w, h, saida.largura, saida.altura).escalar(bgra, escalado);
    encode::bgra_para_nv12_cpu(escalado, saida.largura, saida.altura, nv12);
    return nv12;
}

inline void ruido(std::vector<std::uint8_t>& v, std::uint32_t w, const captura::Retangulo& r,
                  std::minstd_rand& g) {
    for (std::int32_t y = r.topo; y < r.base; ++y)
        for (std::int32_t x = r.esquerda; x < r.direita; ++x) {
            const std::uint32_t c = static_cast<std::uint32_t>(g());
            std::uint8_t* p = &v[4 * (std::size_t(y) * w + std::size_t(x))];
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c >> 16);
        }
}

// A codec with a software encoder that keeps every frame it is given, and the step's state.
struct BancadaCodec {
    BancadaMotor b;
    ServicosMotor s;
    std::optional<CodecDxgi> codec;
    std::shared_ptr<captura::PoolTexturas> pool = captura::PoolTexturas::criar(8);
    std::uint32_t w, h;
    std::uint32_t bitrate_codec = 3'000'000;
    std::optional<Instante> ultima;

    BancadaCodec(std::uint32_t largura, std::uint32_t altura, std::uint32_t altura_alvo)
        : w(largura), h(altura) {
        b.encoders.guardar_nv12 = true;
        s = b.servicos();
        auto c = criar_conversor_e_encoder(s, w, h, 3'000'000, 30, altura_alvo, false);
        EXPECT_TRUE(c);
        codec = std::move(*c);
    }

    captura::Quadro quadro(const std::vector<std::uint8_t>& pixels, std::uint64_t sequencia,
                           std::vector<captura::Retangulo> sujos) {
        captura::Quadro q;
        q.textura = pool->tomar(w, h);
        std::copy(pixels.begin(), pixels.end(), q.textura.bytes().begin());
        q.largura = w;
        q.altura = h;
        q.sequencia = sequencia;
        q.sujos = std::move(sujos);
        return q;
    }

    // Runs the step; gives the bytes the encoder received.
    std::vector<std::uint8_t> codificar(const captura::Quadro& q, bool repeticao = false,
                                        bool keyframe = false, Duracao depois = 10ms) {
        ParametrosCodificacao p;
        p.inicio_pipeline = b.relogio.agora();
        p.forcar_keyframe = keyframe;
        b.relogio.avancar(depois);
        p.t = b.relogio.agora();
        p.repeticao = repeticao;
        const std::size_t antes = b.encoders.nv12.size();
        auto r = codificar_quadro_dxgi(&*codec, &q, b.fila.first, *b.controles, p, bitrate_codec,
                                       ultima, s);
        EXPECT_TRUE(r);
        b.pacotes();
        EXPECT_EQ(b.encoders.nv12.size(), antes + 1);
        return b.encoders.nv12.empty() ? std::vector<std::uint8_t>{}
                                       : b.encoders.nv12.back().second;
    }
};

inline std::vector<std::uint8_t> imagem_aleatoria(std::uint32_t w, std::uint32_t h,
                                                  std::minstd_rand& g) {
    std::vector<std::uint8_t> v(std::size_t{w} * h * 4);
    ruido(v, w, {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, g);
    return v;
}

}  // namespace telvix::pipeline::teste
