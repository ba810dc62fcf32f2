// The codec's conversion keeps the NV12 of the last frame: an idle repeat encodes it again
// without converting, and the capture's next copy converts only what its changed areas reach.
// Whatever it skips, the encoder must receive exactly the bytes of a whole conversion.
#include "pipeline/codec_dxgi.hpp"
#include "pipeline/tests/apoio_codec.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

TEST(CodecDxgi, RepeticaoOciosaCodificaONv12GuardadoSemConverterDeNovo) {
    // Scaled (the software path's 720 lines) and unscaled.
    for (std::uint32_t alvo : {720u, 0u}) {
        BancadaCodec t(1920, 1080, alvo);
        std::minstd_rand g(7);
        const auto a = imagem_aleatoria(t.w, t.h, g);
        captura::Quadro q = t.quadro(a, 1, {{0, 0, 1920, 1080}});
        const auto primeiro = t.codificar(q);
        ASSERT_EQ(primeiro, conversao_inteira(a, t.w, t.h, t.codec->saida)) << alvo;
        // The frame's pixels change under the codec: a repeat that converted again would show it.
        const auto b = imagem_aleatoria(t.w, t.h, g);
        std::copy(b.begin(), b.end(), q.textura.bytes().begin());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.codificar(q, true), primeiro) << alvo << " repetição " << i;
        // The same frame handed as a new one is converted.
        EXPECT_EQ(t.codificar(q), conversao_inteira(b, t.w, t.h, t.codec->saida)) << alvo;
    }
}

TEST(CodecDxgi, RepeticaoDeQuadroQueNaoFoiOUltimoConvertidoConverteOQuadro) {
    BancadaCodec t(640, 360, 0);
    std::minstd_rand g(11);
    const auto a = imagem_aleatoria(t.w, t.h, g), b = imagem_aleatoria(t.w, t.h, g);
    captura::Quadro qa = t.quadro(a, 0, {}), qb = t.quadro(b, 0, {});
    t.codificar(qa);
    EXPECT_EQ(t.codificar(qb, true), conversao_inteira(b, t.w, t.h, t.codec->saida));
    EXPECT_EQ(t.codificar(qa, true), conversao_inteira(a, t.w, t.h, t.codec->saida));
}

TEST(CodecDxgi, CopiaSeguinteConverteSoOQueAsAreasAlteradasAlcancam) {
    // A 200 x 20 change at an odd place. Outside it, the new copy is scribbled over against its
    // own areas' word: what the encoder gets there must still be the previous frame's, which
    // shows that only the area was converted. A copy after a gap in the numbers is converted
    // whole.
    for (const auto& [w, h, alvo] : {std::tuple{1920u, 1080u, 720u}, std::tuple{1920u, 1080u, 0u},
                                     std::tuple{3840u, 2160u, 720u}}) {
        BancadaCodec t(w, h, alvo);
        std::minstd_rand g(5);
        auto a = imagem_aleatoria(w, h, g);
        t.codificar(
            t.quadro(a, 1, {{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}}));
        const captura::Retangulo area{601, 333, 801, 353};
        auto esperado = a;
        ruido(esperado, w, area, g);
        auto rabiscado = esperado;
        ruido(rabiscado, w, {0, 0, 500, 300}, g);
        ruido(rabiscado, w, {900, 700, 1200, 900}, g);
        EXPECT_EQ(t.codificar(t.quadro(rabiscado, 2, {area})),
                  conversao_inteira(esperado, w, h, t.codec->saida))
            << w << "x" << h << " -> " << alvo;
        EXPECT_EQ(t.codificar(t.quadro(rabiscado, 4, {area})),
                  conversao_inteira(rabiscado, w, h, t.codec->saida))
            << w << "x" << h << " -> " << alvo;
    }
}

TEST(CodecDxgi, ConversaoPorAreasTemOsBytesDaConversaoInteira) {
    // Sequences of copies with random changed areas (edges, single pixels, odd offsets, several
    // areas, areas reaching out of the frame, most of the frame), copies taken but never
    // encoded (their changes are only in the areas of a copy that does not reach the codec),
    // and copies without areas: each frame the encoder gets equals a whole conversion.
    struct Config {
        std::uint32_t w, h, alvo;
    };
    for (const Config c : {Config{3840, 2160, 720}, Config{1920, 1080, 720}, Config{1920, 1080, 0},
                           Config{1366, 767, 0}, Config{333, 191, 120}}) {
        BancadaCodec t(c.w, c.h, c.alvo);
        std::minstd_rand g(c.w * 31 + c.alvo);
        const auto W = static_cast<std::int32_t>(c.w), H = static_cast<std::int32_t>(c.h);
        auto pixels = imagem_aleatoria(c.w, c.h, g);
        std::uint64_t sequencia = 1;
        EXPECT_EQ(t.codificar(t.quadro(pixels, sequencia, {{0, 0, W, H}})),
                  conversao_inteira(pixels, c.w, c.h, t.codec->saida));
        auto numero = [&](std::int32_t n) { return static_cast<std::int32_t>(g() % n); };
        auto area_aleatoria = [&](std::int32_t max_lado) {
            const std::int32_t x = numero(W), y = numero(H);
            return captura::Retangulo{x, y, std::min(W, x + 1 + numero(max_lado)),
                                      std::min(H, y + 1 + numero(max_lado))};
        };
        for (int passo = 0; passo < 24; ++passo) {
            std::vector<captura::Retangulo> mudou, sujos;
            bool sem_areas = false;
            const int tipo = passo % 8;
            switch (tipo) {
                case 0:  // one small area
                    mudou = {area_aleatoria(64)};
                    break;
                case 1:  // single pixels, at the corners and anywhere
                    mudou = {
                        {0, 0, 1, 1}, {W - 1, H - 1, W, H}, {W - 1, 0, W, 1}, area_aleatoria(1)};
                    break;
                case 2:  // several areas, overlapping or not
                    for (int i = 0, n = 2 + numero(5); i < n; ++i)
                        mudou.push_back(area_aleatoria(200));
                    break;
                case 3:  // at the edges, reported reaching beyond the frame
                    mudou = {{W - 37, numero(H - 40), W, H - 3}, {0, H - 5, 41, H}};
                    sujos = {{W - 37, mudou[0].topo, W + 50, H - 3}, {-20, H - 5, 41, H + 9}};
                    break;
                case 4:  // most of the frame
                    mudou = {{0, 0, W, H * 2 / 3}};
                    break;
                case 5: {  // a column and a row of single pixels, at odd places
                    const std::int32_t x = 1 + 2 * numero(W / 2 - 1);
                    const std::int32_t y = 1 + 2 * numero(H / 2 - 1);
                    mudou = {{x, 3, x + 1, H - 1}, {5, y, W - 7, y + 1}};
                    break;
                }
                case 6: {  // a copy taken and never encoded: its areas never reach the codec
                    const auto retida = area_aleatoria(300);
                    ruido(pixels, c.w, retida, g);
                    ++sequencia;
                    mudou = {area_aleatoria(50)};
                    break;
                }
                case 7:  // a copy without areas, or with an empty one
                    mudou = {area_aleatoria(80)};
                    sem_areas = true;
                    if (passo % 16 == 7)
                        sujos = {{10, 10, 10, 20}};
                    break;
            }
            for (const auto& r : mudou)
                ruido(pixels, c.w, r, g);
            if (!sem_areas && sujos.empty())
                sujos = mudou;
            const auto recebido = t.codificar(t.quadro(pixels, ++sequencia, sujos));
            ASSERT_EQ(recebido, conversao_inteira(pixels, c.w, c.h, t.codec->saida))
                << c.w << "x" << c.h << " -> " << c.alvo << ", passo " << passo << " (tipo " << tipo
                << ")";
        }
    }
}

TEST(CodecDxgi, TelaDeAlturaImparReduzidaUmaLinhaEhCodificadaNoTamanhoDoEncoder) {
    // 1920 x 1081 at a target of 1080 lines: the encoder is 1918 x 1080 (the width keeps the
    // aspect), one line fewer than the screen's even height, so the frame must be resized.
    BancadaCodec t(1920, 1081, 1080);
    ASSERT_EQ(t.codec->saida, (TamanhoSaida{1918, 1080}));
    std::minstd_rand g(13);
    const auto a = imagem_aleatoria(t.w, t.h, g);
    EXPECT_EQ(t.codificar(t.quadro(a, 0, {})), conversao_inteira(a, t.w, t.h, t.codec->saida));
}

TEST(CodecDxgi, MudancaForaDasAreasAparecePorInteiroEmAteUmSegundoENoKeyframe) {
    // Changes the capture's areas did not report (scribbled outside them here) must not stay
    // on the agent's screen: a key frame converts its frame whole, a new copy one second after
    // the last whole conversion does too, and so does a repeat of a frame converted by areas
    // once that second has passed; after it, repeats use the kept NV12 again.
    BancadaCodec t(1280, 720, 0);
    std::minstd_rand g(23);
    auto pixels = imagem_aleatoria(t.w, t.h, g);
    std::uint64_t n = 1;
    t.codificar(t.quadro(pixels, n, {{0, 0, 1280, 720}}));
    const captura::Retangulo area{64, 64, 96, 80};
    // Gives the copy's pixels with a reported change and an unreported one, and what a
    // conversion of only the reported area shows.
    auto mudar = [&](std::vector<std::uint8_t>& so_area) {
        ruido(pixels, t.w, area, g);
        so_area = pixels;
        ruido(pixels, t.w, {900, 500, 940, 530}, g);
    };
    auto inteira = [&] { return conversao_inteira(pixels, t.w, t.h, t.codec->saida); };
    std::vector<std::uint8_t> so_area;

    // Within the second: only the area.
    mudar(so_area);
    captura::Quadro q = t.quadro(pixels, ++n, {area});
    EXPECT_EQ(t.codificar(q, false, false, 300ms),
              conversao_inteira(so_area, t.w, t.h, t.codec->saida));
    // Repeats within the second keep it; the first repeat past it converts whole; later
    // repeats send that result without converting (the scribble after it does not show).
    EXPECT_EQ(t.codificar(q, true, false, 300ms),
              conversao_inteira(so_area, t.w, t.h, t.codec->saida));
    const auto reparado = inteira();
    EXPECT_EQ(t.codificar(q, true, false, 500ms), reparado);
    ruido(pixels, t.w, {0, 0, 1280, 720}, g);
    std::copy(pixels.begin(), pixels.end(), q.textura.bytes().begin());
    EXPECT_EQ(t.codificar(q, true, false, 2s), reparado);

    // A new copy a second or more after the last whole conversion: whole.
    pixels.assign(q.textura.bytes().begin(), q.textura.bytes().end());
    t.codificar(t.quadro(pixels, ++n, {{0, 0, 1280, 720}}));
    mudar(so_area);
    EXPECT_EQ(t.codificar(t.quadro(pixels, ++n, {area}), false, false, 999ms),
              conversao_inteira(so_area, t.w, t.h, t.codec->saida));
    mudar(so_area);
    EXPECT_EQ(t.codificar(t.quadro(pixels, ++n, {area}), false, false, 1ms), inteira());

    // A key frame: whole, for a new copy and for a repeat.
    mudar(so_area);
    EXPECT_EQ(t.codificar(t.quadro(pixels, ++n, {area}), false, true), inteira());
    mudar(so_area);
    captura::Quadro r = t.quadro(pixels, ++n, {area});
    EXPECT_EQ(t.codificar(r), conversao_inteira(so_area, t.w, t.h, t.codec->saida));
    EXPECT_EQ(t.codificar(r, true, true), inteira());
}
