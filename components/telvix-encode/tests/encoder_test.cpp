#include <telvix/encode/decodificador_h264.hpp>
#include <telvix/encode/encoder.hpp>
#include <telvix/encode/escala_bgra.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <telvix/core/log.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <random>

using namespace telvix::encode;

namespace {

// A picture with soft gradients and a moving block, as BGRA and then NV12.
std::vector<std::uint8_t> quadro_nv12(std::uint32_t w, std::uint32_t h, int n) {
    std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &bgra[4 * (std::size_t{y} * w + x)];
            const bool bloco = x >= std::uint32_t(10 + 4 * n) % w &&
                               x < std::uint32_t(60 + 4 * n) % w && y >= 40 && y < 100;
            p[0] = bloco ? 30 : static_cast<std::uint8_t>(x * 255 / w);
            p[1] = bloco ? 200 : static_cast<std::uint8_t>(y * 255 / h);
            p[2] = bloco ? 90 : static_cast<std::uint8_t>((x + y) * 127 / (w + h));
        }
    std::vector<std::uint8_t> nv12;
    bgra_para_nv12_cpu(bgra, w, h, nv12);
    return nv12;
}

std::vector<std::uint8_t> ruido_nv12(std::uint32_t w, std::uint32_t h, std::mt19937& g) {
    std::vector<std::uint8_t> v(std::size_t{w} * h * 3 / 2);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(16 + g() % 200);
    return v;
}

PacoteH264 codificar_um(Encoder& e, std::span<const std::uint8_t> nv12, std::int64_t tempo) {
    auto r = e.codificar_nv12_memoria(nv12, tempo, 333333);
    EXPECT_TRUE(r) << r.error().texto();
    auto p = e.tirar_pacote();
    EXPECT_TRUE(p.has_value());
    EXPECT_EQ(e.pendentes(), 0u);  // no lookahead: one frame in, one access unit out
    return p ? std::move(*p) : PacoteH264{};
}

bool comeca_com_codigo_inicial(const std::vector<std::uint8_t>& d) {
    return d.size() > 4 && d[0] == 0 && d[1] == 0 && ((d[2] == 0 && d[3] == 1) || d[2] == 1);
}

struct Fabrica {
    const char* nome;
    ResultadoEncoder<std::unique_ptr<Encoder>> (*criar)(const ConfigEncoder&);
};
const Fabrica kFabricas[] = {{"software", criar_encoder_software},
                             {"hardware", criar_encoder_hardware}};

}  // namespace

TEST(Encoder, FluxoComecaComIdrEDecodificaParaAImagem) {
    for (const auto& f : kFabricas) {
        auto criado = f.criar({320, 240, 1'500'000, 30});
        if (!criado) {
            // Only a machine without a hardware encoder may refuse, and then as NenhumEncoder.
            ASSERT_STREQ(f.nome, "hardware") << criado.error().texto();
            EXPECT_EQ(criado.error().tipo, ErroEncoder::Tipo::NenhumEncoder);
            EXPECT_EQ(criado.error().texto(), "nenhum encoder H.264 encontrado");
            continue;
        }
        Encoder& e = **criado;
        auto dec = DecodificadorH264::criar();
        ASSERT_TRUE(dec);
        double ultimo_psnr = 0;
        for (int n = 0; n < 12; ++n) {
            const auto entrada = quadro_nv12(320, 240, n);
            const auto p = codificar_um(e, entrada, n * 333333);
            ASSERT_TRUE(comeca_com_codigo_inicial(p.dados)) << f.nome;
            const auto tipos = tipos_nal_h264(p.dados);
            if (n == 0) {
                EXPECT_TRUE(p.chave);
                // SPS and PPS come before the IDR slice.
                const auto sps = std::find(tipos.begin(), tipos.end(), 7);
                const auto pps = std::find(tipos.begin(), tipos.end(), 8);
                const auto idr = std::find(tipos.begin(), tipos.end(), 5);
                EXPECT_TRUE(sps < pps && pps < idr && idr != tipos.end()) << f.nome;
            } else {
                EXPECT_FALSE(p.chave) << n;
                EXPECT_EQ(std::count(tipos.begin(), tipos.end(), 5), 0) << n;
            }
            auto quadros = dec->decodificar(p.dados);
            ASSERT_TRUE(quadros) << quadros.error().texto();
            ASSERT_EQ(quadros->size(), 1u);
            const auto& q = quadros->front();
            ASSERT_EQ(q.largura, 320u);
            ASSERT_EQ(q.altura, 240u);
            ultimo_psnr = psnr(q.y, std::span(entrada).first(320 * 240));
        }
        EXPECT_GT(ultimo_psnr, 32.0) << f.nome;
        EXPECT_TRUE(e.drenar(std::chrono::milliseconds(1000)));
    }
}

TEST(Encoder, QuadroChaveForcadoEhIdrComParametros) {
    for (const auto& f : kFabricas) {
        auto criado = f.criar({320, 240, 1'000'000, 30});
        if (!criado)
            continue;
        Encoder& e = **criado;
        for (int n = 0; n < 5; ++n)
            codificar_um(e, quadro_nv12(320, 240, n), n * 333333);
        ASSERT_TRUE(e.force_keyframe());
        const auto forcado = codificar_um(e, quadro_nv12(320, 240, 5), 5 * 333333);
        EXPECT_TRUE(forcado.chave) << f.nome;
        const auto tipos = tipos_nal_h264(forcado.dados);
        EXPECT_NE(std::find(tipos.begin(), tipos.end(), 7), tipos.end());
        EXPECT_NE(std::find(tipos.begin(), tipos.end(), 8), tipos.end());
        EXPECT_NE(std::find(tipos.begin(), tipos.end(), 5), tipos.end());
        // The request is used once: the next frame is an ordinary one.
        const auto seguinte = codificar_um(e, quadro_nv12(320, 240, 6), 6 * 333333);
        EXPECT_FALSE(seguinte.chave);
    }
}

TEST(Encoder, BitrateMudaComOEncoderRodando) {
    for (const auto& f : kFabricas) {
        auto criado = f.criar({320, 240, 4'000'000, 30});
        if (!criado)
            continue;
        Encoder& e = **criado;
        EXPECT_TRUE(e.controle_dinamico());
        std::mt19937 g(7);
        auto media = [&](int inicio) {
            std::size_t total = 0;
            for (int n = inicio; n < inicio + 30; ++n)
                total += codificar_um(e, ruido_nv12(320, 240, g), n * 333333).dados.size();
            return total / 30;
        };
        const auto alta = media(0);
        ASSERT_TRUE(e.set_bitrate(300'000));
        media(30);  // the rate control settles
        const auto baixa = media(60);
        EXPECT_LT(baixa * 3, alta) << f.nome << ": " << alta << " -> " << baixa;
    }
}

// The software encoder takes a new frame rate in place: no key frame, and the rate control plans
// each frame for the new rate (twice the frames a second, about half the bits each).
TEST(Encoder, FpsMudaNoLugarSemKeyframe) {
    auto criado = criar_encoder_software({320, 240, 600'000, 12});
    ASSERT_TRUE(criado) << criado.error().texto();
    Encoder& e = **criado;
    std::mt19937 g(11);
    int n = 0;
    int chaves = 0;
    auto media = [&](int quadros, std::int64_t passo) {
        std::size_t total = 0;
        for (int i = 0; i < quadros; ++i, ++n) {
            const auto p = codificar_um(e, ruido_nv12(320, 240, g), n * passo);
            chaves += p.chave ? 1 : 0;
            total += p.dados.size();
        }
        return total / quadros;
    };
    media(24, 833333);  // the stream's first key frame and a settled rate control at 12 fps
    const auto a12 = media(24, 833333);
    chaves = 0;
    auto r = e.mudar_fps(24);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_TRUE(*r);
    EXPECT_EQ(e.config().fps, 24u);
    media(48, 416667);
    const auto a24 = media(48, 416667);
    EXPECT_EQ(chaves, 0);
    EXPECT_LT(a24 * 10, a12 * 7) << a12 << " -> " << a24;
    EXPECT_GT(a24 * 10, a12 * 3) << a12 << " -> " << a24;
    // the bitrate set later keeps the new frame rate's plan
    ASSERT_TRUE(e.set_bitrate(300'000));
    media(48, 416667);
    const auto a24_baixo = media(48, 416667);
    EXPECT_EQ(chaves, 0);
    EXPECT_LT(a24_baixo * 10, a24 * 7) << a24 << " -> " << a24_baixo;
}

TEST(Encoder, TamanhoImparOuVazioEhRecusado) {
    for (const auto& f : kFabricas) {
        for (ConfigEncoder c :
             {ConfigEncoder{321, 240, 1'000'000, 30}, ConfigEncoder{0, 0, 1'000'000, 30}}) {
            auto r = f.criar(c);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().tipo, ErroEncoder::Tipo::SaidaInvalida) << f.nome;
        }
    }
}

TEST(Encoder, QuadroCurtoEhRecusadoSemDerrubarOEncoder) {
    auto e = criar_encoder_software({320, 240, 1'000'000, 30});
    ASSERT_TRUE(e);
    std::vector<std::uint8_t> curto(320 * 240);
    auto r = (*e)->codificar_nv12_memoria(curto, 0, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "saída inválida do encoder: buffer de entrada insuficiente");
    EXPECT_TRUE(codificar_um(**e, quadro_nv12(320, 240, 0), 1).chave);
}

// The software encoder's own messages (its set-up and its statistics) reach the program's log
// under their own name and level, and nothing of them goes to the console.
TEST(Encoder, MensagensDoX264VaoParaOLogENaoParaOConsole) {
    std::mutex m;
    std::vector<std::string> linhas;
    telvix::log::desinstalar_para_testes();
    ASSERT_TRUE(telvix::log::instalar([&](std::string_view l) {
        std::lock_guard g(m);
        linhas.emplace_back(l);
    }));
    ::testing::internal::CaptureStderr();
    {
        auto criado = criar_encoder_software({320, 240, 1'500'000, 30});
        ASSERT_TRUE(criado) << criado.error().texto();
        for (int n = 0; n < 3; ++n)
            codificar_um(**criado, quadro_nv12(320, 240, n), n * 333333);
    }
    const auto console = ::testing::internal::GetCapturedStderr();
    telvix::log::desinstalar_para_testes();
    std::size_t do_x264 = 0;
    for (const auto& l : linhas)
        do_x264 += l.find(" INFO libav::libx264: ") != std::string::npos;
    EXPECT_GT(do_x264, 0u);
    EXPECT_EQ(console.find("libx264"), std::string::npos) << console;
    EXPECT_EQ(console.find("x264"), std::string::npos) << console;
}

TEST(EscalaBgra, MesmoTamanhoCopiaEReducaoMantemCorLisa) {
    std::mt19937 g(3);
    std::vector<std::uint8_t> origem(37 * 21 * 4);
    for (auto& b : origem)
        b = static_cast<std::uint8_t>(g());
    std::vector<std::uint8_t> destino;
    EscalaBgra igual(37, 21, 37, 21);
    ASSERT_TRUE(igual.escalar(origem, destino));
    EXPECT_EQ(destino, origem);

    std::vector<std::uint8_t> lisa(1920 * 1080 * 4);
    for (std::size_t i = 0; i < lisa.size(); i += 4) {
        lisa[i] = 10;
        lisa[i + 1] = 120;
        lisa[i + 2] = 250;
        lisa[i + 3] = 0;
    }
    EscalaBgra reduz(1920, 1080, 1280, 720);
    ASSERT_TRUE(reduz.escalar(lisa, destino));
    ASSERT_EQ(destino.size(), 1280u * 720 * 4);
    for (std::size_t i = 0; i < destino.size(); i += 4) {
        ASSERT_EQ(destino[i], 10);
        ASSERT_EQ(destino[i + 1], 120);
        ASSERT_EQ(destino[i + 2], 250);
    }
    EXPECT_FALSE(reduz.escalar(std::span(lisa).first(100), destino));
}

TEST(EscalaBgra, ReducaoMediaVizinhos) {
    // Two columns, black and white, halved: the middle sample blends both.
    const std::vector<std::uint8_t> origem = {0, 0, 0, 0, 255, 255, 255, 255,
                                              0, 0, 0, 0, 255, 255, 255, 255};
    std::vector<std::uint8_t> destino;
    EscalaBgra e(2, 2, 1, 1);
    ASSERT_TRUE(e.escalar(origem, destino));
    ASSERT_EQ(destino.size(), 4u);
    EXPECT_NEAR(destino[0], 128, 1);
}

TEST(EscalaBgra, LinhaDeUmPixelSobreviveAReducaoEmQualquerPosicao) {
    // A black 1-pixel line on white, reduced 2, 3 and 4 times, as a row and as a column, at
    // every offset inside the block of source pixels that one output pixel covers: the output
    // row (or column) that covers it is darkened by the line's share of the area, and the rest
    // of the picture stays white.
    constexpr std::size_t kW = 48, kH = 27, kAlvo = 10;
    for (std::size_t fator : {2, 3, 4}) {
        for (bool coluna : {false, true}) {
            for (std::size_t deslocamento = 0; deslocamento < fator; ++deslocamento) {
                const std::size_t w = kW * fator, h = kH * fator;
                const std::size_t linha = kAlvo * fator + deslocamento;
                std::vector<std::uint8_t> origem(w * h * 4, 255);
                for (std::size_t y = 0; y < h; ++y)
                    for (std::size_t x = 0; x < w; ++x)
                        if ((coluna ? x : y) == linha)
                            std::fill_n(&origem[4 * (y * w + x)], 3, 0);
                std::vector<std::uint8_t> destino;
                EscalaBgra e(w, h, kW, kH);
                ASSERT_TRUE(e.escalar(origem, destino));
                ASSERT_EQ(destino.size(), kW * kH * 4);
                // The line covers 1 of `fator` source pixels of each output pixel it crosses.
                const int esperado = static_cast<int>(255 * (fator - 1) / fator);
                for (std::size_t y = 0; y < kH; ++y)
                    for (std::size_t x = 0; x < kW; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int v = destino[4 * (y * kW + x) + c];
                            if ((coluna ? x : y) == kAlvo)
                                ASSERT_NEAR(v, esperado, 1)
                                    << "fator " << fator << (coluna ? " coluna" : " linha")
                                    << " deslocamento " << deslocamento << " em " << x << "," << y;
                            else
                                ASSERT_EQ(v, 255)
                                    << "fator " << fator << (coluna ? " coluna" : " linha")
                                    << " deslocamento " << deslocamento << " em " << x << "," << y;
                        }
            }
        }
    }
}

TEST(EscalaBgra, ReducaoDe4kPara720MantemCorLisaETracos) {
    // The software path's own case: a 3840 x 2160 screen to 1280 x 720, a flat colour kept
    // exactly, a 1-pixel border and a thin stroke of text still there.
    constexpr std::size_t w = 3840, h = 2160;
    std::vector<std::uint8_t> origem(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        origem[4 * i] = 200;
        origem[4 * i + 1] = 150;
        origem[4 * i + 2] = 40;
    }
    for (std::size_t x = 0; x < w; ++x)  // the bottom border of a window
        std::fill_n(&origem[4 * (1001 * w + x)], 3, 0);
    for (std::size_t y = 0; y < h; ++y)  // a vertical stroke
        std::fill_n(&origem[4 * (y * w + 2000)], 3, 0);
    std::vector<std::uint8_t> destino;
    EscalaBgra e(w, h, 1280, 720);
    ASSERT_TRUE(e.escalar(origem, destino));
    auto pixel = [&](std::size_t x, std::size_t y) { return &destino[4 * (y * 1280 + x)]; };
    EXPECT_EQ(pixel(10, 10)[0], 200);
    EXPECT_EQ(pixel(10, 10)[1], 150);
    EXPECT_EQ(pixel(10, 10)[2], 40);
    EXPECT_NEAR(pixel(10, 333)[1], 100, 1);  // row 1001 is one third of output row 333
    EXPECT_NEAR(pixel(666, 10)[1], 100, 1);  // column 2000 is one third of output column 666
}

TEST(EscalaBgra, AreaDestinoSaoAsSaidasQueLeemAAreaEEscalarAreaIgualAoInteiro) {
    // For reductions by whole and fractional factors, and an enlargement: the output pixels
    // that area_destino names are exactly those whose source span overlaps the area, and
    // recomputing them after a change inside the area gives the bytes of a whole resize.
    struct Caso {
        std::size_t w, h, w2, h2;
    };
    std::mt19937 g(21);
    for (const Caso c : {Caso{1920, 1080, 1280, 720}, Caso{3840, 2160, 1280, 720},
                         Caso{333, 191, 208, 120}, Caso{40, 30, 64, 48}, Caso{97, 13, 96, 13}}) {
        std::vector<std::uint8_t> a(c.w * c.h * 4);
        for (auto& b : a)
            b = static_cast<std::uint8_t>(g());
        EscalaBgra e(c.w, c.h, c.w2, c.h2);
        std::vector<std::uint8_t> saida;
        ASSERT_TRUE(e.escalar(a, saida));
        for (int i = 0; i < 30; ++i) {
            const std::size_t x = g() % c.w, y = g() % c.h;
            const AreaImagem area{x, y, std::min<std::size_t>(1 + g() % 50, c.w - x),
                                  std::min<std::size_t>(1 + g() % 50, c.h - y)};
            const AreaImagem d = e.area_destino(area);
            // Brute force over the spans: output i covers [i*w/w2, max((i+1)*w/w2, that+1)).
            auto tocadas = [](std::size_t origem, std::size_t destino, std::size_t inicio,
                              std::size_t fim) {
                std::size_t primeira = destino, ultima = 0;
                for (std::size_t k = 0; k < destino; ++k) {
                    const std::size_t a0 = k * origem / destino;
                    const std::size_t a1 = std::max((k + 1) * origem / destino, a0 + 1);
                    if (a0 < fim && a1 > inicio) {
                        primeira = std::min(primeira, k);
                        ultima = k + 1;
                    }
                }
                return std::pair{primeira, ultima - primeira};
            };
            const auto [cx, cl] = tocadas(c.w, c.w2, area.x, area.direita());
            const auto [ly, la] = tocadas(c.h, c.h2, area.y, area.base());
            ASSERT_EQ(d, (AreaImagem{cx, ly, cl, la})) << c.w << "->" << c.w2 << " " << i;
            auto b = a;
            for (std::size_t yy = area.y; yy < area.base(); ++yy)
                for (std::size_t xx = area.x; xx < area.direita(); ++xx)
                    b[4 * (yy * c.w + xx) + g() % 3] ^= static_cast<std::uint8_t>(1 + g() % 255);
            std::vector<std::uint8_t> esperado;
            ASSERT_TRUE(e.escalar(b, esperado));
            ASSERT_TRUE(e.escalar_area(b, saida, d));
            ASSERT_EQ(saida, esperado) << c.w << "->" << c.w2 << " " << i;
            a = std::move(b);
        }
        EXPECT_EQ(e.area_destino({c.w, 0, 3, 3}), AreaImagem{});
        std::vector<std::uint8_t> outro(8);
        EXPECT_FALSE(e.escalar_area(a, outro, {0, 0, 1, 1}));
    }
}
