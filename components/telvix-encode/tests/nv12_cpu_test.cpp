#include <telvix/encode/nv12_cpu.hpp>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

using telvix::encode::bgra_para_nv12_cpu;
using telvix::encode::bgra_para_nv12_cpu_por;
using telvix::encode::caminho_nv12_disponivel;
using telvix::encode::CaminhoNv12;
using telvix::encode::TamanhoNv12;

namespace {

std::vector<std::uint8_t> imagem_lisa(std::size_t w, std::size_t h, std::uint8_t b, std::uint8_t g,
                                      std::uint8_t r) {
    std::vector<std::uint8_t> v(w * h * 4);
    for (std::size_t i = 0; i < w * h; ++i) {
        v[4 * i] = b;
        v[4 * i + 1] = g;
        v[4 * i + 2] = r;
        v[4 * i + 3] = 0x5A;
    }
    return v;
}

const std::array<CaminhoNv12, 4> kCaminhos = {CaminhoNv12::Escalar, CaminhoNv12::Sse2,
                                              CaminhoNv12::Avx2, CaminhoNv12::Avx512};

// Every vector path the processor has gives exactly the scalar bytes for this image.
void vetoriais_iguais_ao_escalar(const std::vector<std::uint8_t>& entrada, std::size_t w,
                                 std::size_t h, const std::string& caso) {
    std::vector<std::uint8_t> referencia, saida;
    const auto t = bgra_para_nv12_cpu_por(CaminhoNv12::Escalar, entrada, w, h, referencia);
    for (auto caminho : {CaminhoNv12::Sse2, CaminhoNv12::Avx2, CaminhoNv12::Avx512}) {
        if (!caminho_nv12_disponivel(caminho))
            continue;
        ASSERT_EQ(bgra_para_nv12_cpu_por(caminho, entrada, w, h, saida), t) << caso;
        ASSERT_EQ(saida, referencia) << caso << " caminho " << int(caminho);
    }
}

}  // namespace

TEST(Nv12Cpu, CoresDeReferencia) {
    struct Caso {
        std::uint8_t b, g, r, y, cb, cr;
    };
    const Caso casos[] = {
        {255, 255, 255, 235, 128, 128},  // branco
        {0, 0, 0, 16, 128, 128},         // preto
        {255, 0, 0, 32, 240, 118},       // azul
        {0, 0, 255, 63, 102, 240},       // vermelho
        {0, 255, 0, 173, 42, 26},        // verde
        {128, 128, 128, 126, 128, 128},  // cinza médio
        // The corners where chroma comes closest to its limits: amarelo, ciano, magenta.
        {0, 255, 255, 219, 16, 138},
        {255, 255, 0, 188, 154, 16},
        {255, 0, 255, 78, 214, 230},
    };
    // 34 pixels wide, so every vector path runs at least one step and a scalar tail.
    for (const auto& c : casos) {
        for (auto caminho : kCaminhos) {
            const auto entrada = imagem_lisa(34, 2, c.b, c.g, c.r);
            std::vector<std::uint8_t> saida;
            ASSERT_EQ(bgra_para_nv12_cpu_por(caminho, entrada, 34, 2, saida), (TamanhoNv12{34, 2}));
            ASSERT_EQ(saida.size(), 34u * 2 * 3 / 2);
            for (std::size_t i = 0; i < 68; ++i)
                EXPECT_EQ(saida[i], c.y) << int(c.b);
            for (std::size_t i = 68; i < 102; i += 2) {
                EXPECT_EQ(saida[i], c.cb) << int(c.b) << "," << int(c.g) << "," << int(c.r);
                EXPECT_EQ(saida[i + 1], c.cr) << int(c.b) << "," << int(c.g) << "," << int(c.r);
            }
        }
    }
}

TEST(Nv12Cpu, RecusaSemTocarNaSaida) {
    std::vector<std::uint8_t> saida = {1, 2, 3};
    const auto quatro = imagem_lisa(4, 4, 1, 2, 3);
    EXPECT_EQ(bgra_para_nv12_cpu(quatro, 1, 4, saida), TamanhoNv12{});
    EXPECT_EQ(bgra_para_nv12_cpu(quatro, 4, 1, saida), TamanhoNv12{});
    const std::span<const std::uint8_t> curta(quatro.data(), quatro.size() - 1);
    EXPECT_EQ(bgra_para_nv12_cpu(curta, 4, 4, saida), TamanhoNv12{});
    // A size whose byte count overflows is refused, not wrapped.
    EXPECT_EQ(bgra_para_nv12_cpu(quatro, SIZE_MAX / 2, 4, saida), TamanhoNv12{});
    EXPECT_EQ(saida, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Nv12Cpu, ColunaELinhaImparesFicamDeFora) {
    // 3x3: the third column and row are ignored; 2x2 of NV12 is 6 bytes.
    auto entrada = imagem_lisa(3, 3, 0, 0, 0);
    for (int i : {2, 5, 6, 7, 8}) {  // third column and third row white
        entrada[4 * i] = entrada[4 * i + 1] = entrada[4 * i + 2] = 255;
    }
    std::vector<std::uint8_t> saida;
    EXPECT_EQ(bgra_para_nv12_cpu(entrada, 3, 3, saida), (TamanhoNv12{2, 2}));
    EXPECT_EQ(saida, (std::vector<std::uint8_t>{16, 16, 16, 16, 128, 128}));
}

TEST(Nv12Cpu, CaminhosVetoriaisIguaisAoEscalarEmImagensAleatorias) {
    std::mt19937 gerador(1234);
    const std::pair<std::size_t, std::size_t> tamanhos[] = {
        {2, 2}, {16, 2}, {17, 5}, {30, 4}, {33, 9}, {64, 64}, {97, 3}, {1921, 13}, {1280, 720}};
    for (auto [w, h] : tamanhos) {
        std::vector<std::uint8_t> entrada(w * h * 4);
        for (auto& byte : entrada)
            byte = static_cast<std::uint8_t>(gerador());
        std::vector<std::uint8_t> referencia;
        const auto t = bgra_para_nv12_cpu_por(CaminhoNv12::Escalar, entrada, w, h, referencia);
        for (auto caminho : {CaminhoNv12::Sse2, CaminhoNv12::Avx2, CaminhoNv12::Avx512}) {
            if (!caminho_nv12_disponivel(caminho))
                continue;
            std::vector<std::uint8_t> saida;
            EXPECT_EQ(bgra_para_nv12_cpu_por(caminho, entrada, w, h, saida), t);
            EXPECT_EQ(saida, referencia) << w << "x" << h << " caminho " << int(caminho);
        }
    }
}

TEST(Nv12Cpu, CaminhosVetoriaisIguaisAoEscalarEmTodasAsCores) {
    // One 256x256 image per red value covers every (blue, green) pair, so the luma of every
    // colour is compared; the chroma blocks mix neighbouring colours along the way.
    std::vector<std::uint8_t> entrada(256 * 256 * 4);
    std::vector<std::uint8_t> referencia, saida;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                std::uint8_t* p = &entrada[4 * (g * 256 + b)];
                p[0] = static_cast<std::uint8_t>(b);
                p[1] = static_cast<std::uint8_t>(g);
                p[2] = static_cast<std::uint8_t>(r);
            }
        bgra_para_nv12_cpu_por(CaminhoNv12::Escalar, entrada, 256, 256, referencia);
        for (auto caminho : {CaminhoNv12::Sse2, CaminhoNv12::Avx2, CaminhoNv12::Avx512}) {
            if (!caminho_nv12_disponivel(caminho))
                continue;
            bgra_para_nv12_cpu_por(caminho, entrada, 256, 256, saida);
            ASSERT_EQ(saida, referencia) << "vermelho " << r << " caminho " << int(caminho);
        }
    }
}

TEST(Nv12Cpu, MelhorCaminhoEhOMaisLargoDisponivel) {
    const auto melhor = telvix::encode::melhor_caminho_nv12();
    EXPECT_TRUE(caminho_nv12_disponivel(melhor));
    for (auto c : {CaminhoNv12::Avx512, CaminhoNv12::Avx2, CaminhoNv12::Sse2}) {
        if (caminho_nv12_disponivel(c)) {
            EXPECT_EQ(melhor, c);
            break;
        }
    }
}

TEST(Nv12Cpu, AreaTemOsBytesDaConversaoInteiraEOrestoFicaComoEstava) {
    // Image b differs from image a only inside one area. Starting from a's NV12, converting
    // that area of b gives exactly b's NV12 on every path; the area written is widened to 2x2
    // blocks and 32-column boundaries and nothing outside it is touched.
    using telvix::encode::AreaImagem;
    std::mt19937 gerador(99);
    const std::pair<std::size_t, std::size_t> tamanhos[] = {{2, 2}, {35, 9}, {97, 31}, {1366, 41}};
    for (auto [w, h] : tamanhos) {
        std::vector<std::uint8_t> a(w * h * 4);
        for (auto& byte : a)
            byte = static_cast<std::uint8_t>(gerador());
        std::vector<std::uint8_t> nv12_a;
        bgra_para_nv12_cpu(a, w, h, nv12_a);
        for (int i = 0; i < 40; ++i) {
            AreaImagem area{gerador() % w, gerador() % h, 0, 0};
            area.largura = 1 + gerador() % (i % 4 == 0 ? 2 : w - area.x);
            area.largura = std::min(area.largura, w - area.x);
            area.altura = std::min<std::size_t>(1 + gerador() % 7, h - area.y);
            auto b = a;
            for (std::size_t y = area.y; y < area.base(); ++y)
                for (std::size_t x = area.x; x < area.direita(); ++x)
                    for (int c = 0; c < 3; ++c)
                        b[4 * (y * w + x) + c] = static_cast<std::uint8_t>(gerador());
            std::vector<std::uint8_t> nv12_b;
            bgra_para_nv12_cpu(b, w, h, nv12_b);
            const AreaImagem escrita = telvix::encode::area_nv12(area, w, h);
            for (auto caminho : kCaminhos) {
                // Bytes outside the written area are marked, to show they are left alone.
                std::vector<std::uint8_t> saida = nv12_a;
                const std::size_t wp = w & ~std::size_t{1}, hp = h & ~std::size_t{1};
                auto dentro = [&](std::size_t x, std::size_t y) {
                    return x >= escrita.x && x < escrita.direita() && y >= escrita.y &&
                           y < escrita.base();
                };
                for (std::size_t y = 0; y < hp; ++y)
                    for (std::size_t x = 0; x < wp; ++x)
                        if (!dentro(x, y)) {
                            saida[y * wp + x] ^= 0xFF;
                            if (y % 2 == 0)
                                saida[wp * hp + y / 2 * wp + x] ^= 0xFF;
                        }
                ASSERT_EQ(telvix::encode::bgra_para_nv12_cpu_area(b, w, h, area, saida, caminho),
                          escrita);
                for (std::size_t y = 0; y < hp; ++y)
                    for (std::size_t x = 0; x < wp; ++x) {
                        const bool d = dentro(x, y);
                        ASSERT_EQ(saida[y * wp + x],
                                  d ? nv12_b[y * wp + x] : nv12_a[y * wp + x] ^ 0xFF)
                            << w << "x" << h << " luma " << x << "," << y << " caminho "
                            << int(caminho);
                        const std::size_t c = wp * hp + y / 2 * wp + x;
                        if (y % 2 == 0) {
                            ASSERT_EQ(saida[c], d ? nv12_b[c] : nv12_a[c] ^ 0xFF)
                                << w << "x" << h << " croma " << x << "," << y << " caminho "
                                << int(caminho);
                        }
                    }
                EXPECT_EQ(escrita.x % 32, 0u);
                EXPECT_TRUE(escrita.direita() % 32 == 0 || escrita.direita() == wp);
                EXPECT_EQ(escrita.y % 2, 0u);
                EXPECT_EQ(escrita.altura % 2, 0u);
            }
        }
    }
}

TEST(Nv12Cpu, AreaForaDaImagemOuSaidaDeOutroTamanhoNaoEscreveNada) {
    using telvix::encode::AreaImagem;
    const auto img = imagem_lisa(34, 6, 10, 20, 30);
    std::vector<std::uint8_t> saida(34 * 6 * 3 / 2, 7);
    const auto antes = saida;
    EXPECT_EQ(telvix::encode::bgra_para_nv12_cpu_area(img, 34, 6, {34, 0, 5, 5}, saida),
              AreaImagem{});
    EXPECT_EQ(telvix::encode::bgra_para_nv12_cpu_area(img, 34, 6, {3, 3, 0, 2}, saida),
              AreaImagem{});
    std::vector<std::uint8_t> curta(10, 7);
    EXPECT_EQ(telvix::encode::bgra_para_nv12_cpu_area(img, 34, 6, {0, 0, 4, 4}, curta),
              AreaImagem{});
    EXPECT_EQ(saida, antes);
    EXPECT_EQ(curta, std::vector<std::uint8_t>(10, 7));
}

TEST(Nv12Cpu, UmPixelDiferenteNumaSequenciaLisaMudaOsBytesDoSeuTrecho) {
    // A black picture is one long run of equal 16-column steps. One channel of one pixel of the
    // third step (columns 32 to 47) set to 255, at every row, column and channel, must show in
    // that step's luma and chroma exactly as the scalar formula gives them.
    const std::size_t w = 16 * 4 + 2, h = 4;
    for (std::size_t linha = 0; linha < 2; ++linha)
        for (std::size_t coluna = 32; coluna < 48; ++coluna)
            for (std::size_t canal = 0; canal < 3; ++canal) {
                auto entrada = imagem_lisa(w, h, 0, 0, 0);
                entrada[4 * ((linha + 2) * w + coluna) + canal] = 255;
                vetoriais_iguais_ao_escalar(entrada, w, h,
                                            "linha " + std::to_string(linha) + " coluna " +
                                                std::to_string(coluna) + " canal " +
                                                std::to_string(canal));
            }
}

TEST(Nv12Cpu, SequenciasDeTrechosIguais) {
    // Rows built from a few 16-column tiles in random order, so equal neighbours come in runs;
    // once with one fourth byte everywhere, once with a random one (it never changes the result).
    std::mt19937 gerador(99);
    const std::size_t w = 16 * 40 + 6, h = 8;
    std::vector<std::uint8_t> ladrilhos(3 * 16 * 2 * 4);
    for (auto& byte : ladrilhos)
        byte = static_cast<std::uint8_t>(gerador());
    for (bool quarto_aleatorio : {false, true}) {
        std::vector<std::uint8_t> entrada(w * h * 4);
        for (std::size_t y = 0; y < h; y += 2)
            for (std::size_t passo = 0; passo * 16 < w; ++passo) {
                const std::size_t ladrilho = gerador() % 4 == 0 ? gerador() % 3 : 0;
                for (std::size_t l = 0; l < 2; ++l)
                    for (std::size_t c = 0; c < 16 && passo * 16 + c < w; ++c)
                        for (std::size_t k = 0; k < 4; ++k) {
                            std::uint8_t& byte = entrada[4 * ((y + l) * w + passo * 16 + c) + k];
                            byte = ladrilhos[4 * ((ladrilho * 2 + l) * 16 + c) + k];
                            if (k == 3 && quarto_aleatorio)
                                byte = static_cast<std::uint8_t>(gerador());
                        }
            }
        vetoriais_iguais_ao_escalar(entrada, w, h,
                                    quarto_aleatorio ? "quarto byte aleatório" : "ladrilhos");
    }
}
