/*
 * Turns BGRA images into NV12 on the CPU, either whole or one area at a time, using the scalar
 * converter or one of three vector converters. Both entry points first check the input size, then
 * hand an even-aligned area to one shared routine, which places the pointers in the two output
 * planes and calls the converter. The whole-image call sizes its output itself, while the area
 * call updates a full picture the caller already holds. The only state kept between calls is the
 * fastest available path, found once.
 */
#include <telvix/encode/nv12_cpu.hpp>

#include "nv12_interno.hpp"

#include <algorithm>

namespace telvix::encode {

namespace detalhe {

// Each turn takes two input rows and gives two luma rows and one chroma row: cy = 1 reads rows 2
// and 3 and writes chroma row 1. An odd last row would be left out.
void converter_escalar(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                       std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                       std::size_t passo_saida) {
    for (std::size_t cy = 0; cy < altura / 2; ++cy) {
        const std::uint8_t* l0 = bgra + (2 * cy) * passo;
        par_de_linhas_escalar(l0, l0 + passo, y + (2 * cy) * passo_saida,
                              y + (2 * cy + 1) * passo_saida, uv + cy * passo_saida, 0, largura);
    }
}

}  // namespace detalhe

bool caminho_nv12_disponivel(CaminhoNv12 caminho) {
    switch (caminho) {
        case CaminhoNv12::Escalar:
            return true;
        // SSE2 belongs to the x86-64 baseline, so no runtime test is needed.
        case CaminhoNv12::Sse2:
#if defined(__x86_64__)
            return true;
#else
            return false;
#endif
        case CaminhoNv12::Avx2:
#if defined(__x86_64__)
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case CaminhoNv12::Avx512:
#if defined(__x86_64__)
            // The converter is compiled for both extensions, and its byte and 16-bit operations
            // need avx512bw; with avx512f alone it would hit an illegal instruction.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
            return false;
#endif
    }
    return false;
}

CaminhoNv12 melhor_caminho_nv12() {
    // Tested from widest to narrowest on the first call; initialisation of a local static is
    // thread-safe, and later calls reuse the result.
    static const CaminhoNv12 melhor = [] {
        if (caminho_nv12_disponivel(CaminhoNv12::Avx512))
            return CaminhoNv12::Avx512;
        if (caminho_nv12_disponivel(CaminhoNv12::Avx2))
            return CaminhoNv12::Avx2;
        if (caminho_nv12_disponivel(CaminhoNv12::Sse2))
            return CaminhoNv12::Sse2;
        return CaminhoNv12::Escalar;
    }();
    return melhor;
}

namespace {

// The even size of an image that can be converted, or {0, 0}.
TamanhoNv12 tamanho_convertivel(std::span<const std::uint8_t> bgra, std::size_t largura,
                                std::size_t altura) {
    // Must come first: it also keeps a zero height out of the division below. For 5 x 3 pixels, 60
    // bytes give 60 / 4 / 3 = 5 and pass, while 59 give 4 and fail.
    if (largura < 2 || altura < 2)
        return {};
    // 4 x largura x altura must fit and be present; the division avoids an overflowing product.
    if (largura > bgra.size() / 4 / altura)
        return {};
    // An odd last column or row is dropped: 5 x 3 becomes 4 x 2.
    return {largura & ~std::size_t{1}, altura & ~std::size_t{1}};
}

// Converts the area (even position and size, inside the even image) with the chosen path.
void converter_area(CaminhoNv12 caminho, const std::uint8_t* bgra, std::size_t largura,
                    TamanhoNv12 tamanho, AreaImagem a, std::uint8_t* saida) {
    if (!caminho_nv12_disponivel(caminho))
        caminho = melhor_caminho_nv12();
    // Input rows keep the full width, odd column included, while output rows use the even width:
    // at width 5 they are 20 and 4 bytes apart.
    const std::size_t passo = 4 * largura;
    const std::uint8_t* origem = bgra + a.y * passo + 4 * a.x;
    std::uint8_t* y = saida + a.y * tamanho.largura + a.x;
    // Chroma follows the whole luma plane, with one row per two image rows. a.x is not halved
    // because two columns share a two-byte Cb Cr pair: in a 64 x 4 image, the area at (32, 2)
    // starts at 256 + 64 + 32 = 352.
    std::uint8_t* uv = saida + tamanho.largura * tamanho.altura + a.y / 2 * tamanho.largura + a.x;
    auto* conversor = &detalhe::converter_escalar;
    switch (caminho) {
        case CaminhoNv12::Avx512:
            conversor = &detalhe::converter_avx512;
            break;
        case CaminhoNv12::Avx2:
            conversor = &detalhe::converter_avx2;
            break;
        case CaminhoNv12::Sse2:
            conversor = &detalhe::converter_sse2;
            break;
        case CaminhoNv12::Escalar:
            break;
    }
    conversor(origem, passo, a.largura, a.altura, y, uv, tamanho.largura);
}

// Vector steps cover up to 32 columns: an area that starts on such a boundary, and ends on
// one or at the image's end, has each pixel converted by the same code as in a whole image.
constexpr std::size_t kColunasAlinhadas = 32;

}  // namespace

TamanhoNv12 bgra_para_nv12_cpu_por(CaminhoNv12 caminho, std::span<const std::uint8_t> bgra,
                                   std::size_t largura, std::size_t altura,
                                   std::vector<std::uint8_t>& saida) {
    const TamanhoNv12 t = tamanho_convertivel(bgra, largura, altura);
    // A rejected image leaves the output buffer untouched.
    if (t.largura == 0)
        return {};
    // Every byte is written below, so growing the buffer needs no clearing of old contents.
    saida.resize(t.largura * t.altura * 3 / 2);
    converter_area(caminho, bgra.data(), largura, t, {0, 0, t.largura, t.altura}, saida.data());
    return t;
}

AreaImagem area_nv12(AreaImagem area, std::size_t largura, std::size_t altura) {
    const std::size_t largura_par = largura & ~std::size_t{1};
    const std::size_t altura_par = altura & ~std::size_t{1};
    const AreaImagem a = area.recortada(largura_par, altura_par);
    if (a.vazia())
        return {};
    // Widens outwards: in a 101 x 51 image, columns 40 to 50 become 32 to 64, and a right edge of
    // 98 rounds to 128 but stops at 100.
    const std::size_t x0 = a.x / kColunasAlinhadas * kColunasAlinhadas;
    // Rows go out to even bounds because two rows share one chroma row: rows 5 to 9 become 4 to
    // 10.
    const std::size_t y0 = a.y & ~std::size_t{1};
    const std::size_t x1 = std::min(
        (a.direita() + kColunasAlinhadas - 1) / kColunasAlinhadas * kColunasAlinhadas, largura_par);
    const std::size_t y1 = std::min((a.base() + 1) & ~std::size_t{1}, altura_par);
    return {x0, y0, x1 - x0, y1 - y0};
}

AreaImagem bgra_para_nv12_cpu_area(std::span<const std::uint8_t> bgra, std::size_t largura,
                                   std::size_t altura, AreaImagem area,
                                   std::span<std::uint8_t> saida, CaminhoNv12 caminho) {
    const TamanhoNv12 t = tamanho_convertivel(bgra, largura, altura);
    // The span cannot grow, so it must already have the exact size of the whole picture; bytes
    // outside the converted area keep their values.
    if (t.largura == 0 || saida.size() != t.largura * t.altura * 3 / 2)
        return {};
    const AreaImagem a = area_nv12(area, largura, altura);
    if (!a.vazia())
        converter_area(caminho, bgra.data(), largura, t, a, saida.data());
    // This is the widened area, so it covers everything rewritten and may exceed the one
    // requested.
    return a;
}

TamanhoNv12 bgra_para_nv12_cpu(std::span<const std::uint8_t> bgra, std::size_t largura,
                               std::size_t altura, std::vector<std::uint8_t>& saida) {
    return bgra_para_nv12_cpu_por(melhor_caminho_nv12(), bgra, largura, altura, saida);
}

}  // namespace telvix::encode
