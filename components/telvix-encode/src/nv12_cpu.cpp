#include <telvix/encode/nv12_cpu.hpp>

#include "nv12_interno.hpp"

namespace telvix::encode {

namespace detalhe {

void converter_escalar(const std::uint8_t* bgra, std::size_t passo, std::size_t largura_par,
                       std::size_t altura_par, std::uint8_t* saida) {
    std::uint8_t* plano_uv = saida + largura_par * altura_par;
    for (std::size_t cy = 0; cy < altura_par / 2; ++cy) {
        const std::uint8_t* l0 = bgra + (2 * cy) * passo;
        par_de_linhas_escalar(l0, l0 + passo, saida + (2 * cy) * largura_par,
                              saida + (2 * cy + 1) * largura_par, plano_uv + cy * largura_par, 0,
                              largura_par);
    }
}

}  // namespace detalhe

bool caminho_nv12_disponivel(CaminhoNv12 caminho) {
    switch (caminho) {
        case CaminhoNv12::Escalar:
            return true;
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
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
            return false;
#endif
    }
    return false;
}

CaminhoNv12 melhor_caminho_nv12() {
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

TamanhoNv12 bgra_para_nv12_cpu_por(CaminhoNv12 caminho, std::span<const std::uint8_t> bgra,
                                   std::size_t largura, std::size_t altura,
                                   std::vector<std::uint8_t>& saida) {
    if (largura < 2 || altura < 2)
        return {};
    // 4 x largura x altura must fit and be present; the division avoids an overflowing product.
    if (largura > bgra.size() / 4 / altura)
        return {};
    const std::size_t largura_par = largura & ~std::size_t{1};
    const std::size_t altura_par = altura & ~std::size_t{1};
    // Every byte is written below, so growing the buffer needs no clearing of old contents.
    saida.resize(largura_par * altura_par * 3 / 2);
    if (!caminho_nv12_disponivel(caminho))
        caminho = melhor_caminho_nv12();
    const std::size_t passo = 4 * largura;
    switch (caminho) {
        case CaminhoNv12::Avx512:
            detalhe::converter_avx512(bgra.data(), passo, largura_par, altura_par, saida.data());
            break;
        case CaminhoNv12::Avx2:
            detalhe::converter_avx2(bgra.data(), passo, largura_par, altura_par, saida.data());
            break;
        case CaminhoNv12::Sse2:
            detalhe::converter_sse2(bgra.data(), passo, largura_par, altura_par, saida.data());
            break;
        case CaminhoNv12::Escalar:
            detalhe::converter_escalar(bgra.data(), passo, largura_par, altura_par, saida.data());
            break;
    }
    return {largura_par, altura_par};
}

TamanhoNv12 bgra_para_nv12_cpu(std::span<const std::uint8_t> bgra, std::size_t largura,
                               std::size_t altura, std::vector<std::uint8_t>& saida) {
    return bgra_para_nv12_cpu_por(melhor_caminho_nv12(), bgra, largura, altura, saida);
}

}  // namespace telvix::encode
