#include <telvix/encode/escala_bgra.hpp>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace telvix::encode {

namespace {

// Output pixel i averages the source pixels [i x origem / destino, (i + 1) x origem /
// destino), at least one: the area it covers, cut at whole pixels. Enlarging repeats the
// nearest pixel.
std::vector<EscalaBgra::Faixa> faixas(std::size_t origem, std::size_t destino) {
    std::vector<EscalaBgra::Faixa> v(destino);
    for (std::size_t i = 0; i < destino; ++i) {
        const auto inicio = static_cast<std::uint32_t>(i * origem / destino);
        const auto fim = static_cast<std::uint32_t>((i + 1) * origem / destino);
        const std::uint32_t n = std::max<std::uint32_t>(fim - inicio, 1);
        v[i] = {inicio, n, 1.0f / static_cast<float>(n)};
    }
    return v;
}

// Adds `n` rows of `bytes` bytes, `passo` apart, into `soma` (which it overwrites).
template <class T>
void somar_linhas(const std::uint8_t* p, std::size_t passo, std::uint32_t n, std::size_t bytes,
                  T* soma) {
    std::size_t i = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 2) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= bytes; i += 16) {
            __m128i lo = zero, hi = zero;
            for (std::uint32_t k = 0; k < n; ++k) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k * passo + i));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(soma + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(soma + i + 8), hi);
        }
    }
#endif
    for (; i < bytes; ++i) {
        T s = 0;
        for (std::uint32_t k = 0; k < n; ++k)
            s = static_cast<T>(s + p[k * passo + i]);
        soma[i] = s;
    }
}

// Output row from the column sums of its source rows: each pixel is the sum over its columns
// divided by the number of source pixels it covers, rounded to nearest.
template <class T>
void media_colunas(const T* soma, const std::vector<EscalaBgra::Faixa>& colunas,
                   float inverso_linhas, std::uint8_t* saida) {
    std::size_t x = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 2) {
        const __m128i zero = _mm_setzero_si128();
        const __m128 meio = _mm_set1_ps(0.5f);
        auto pixel = [&](const EscalaBgra::Faixa& f) {
            const T* p = soma + 4 * std::size_t{f.inicio};
            __m128i s = zero;
            for (std::uint32_t k = 0; k < f.n; ++k, p += 4)
                s = _mm_add_epi32(
                    s,
                    _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero));
            const __m128 inverso = _mm_set1_ps(f.inverso * inverso_linhas);
            // Every value is positive: adding a half and truncating rounds to nearest.
            return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(s), inverso), meio));
        };
        for (; x + 4 <= colunas.size(); x += 4) {
            const __m128i a = _mm_packs_epi32(pixel(colunas[x]), pixel(colunas[x + 1]));
            const __m128i b = _mm_packs_epi32(pixel(colunas[x + 2]), pixel(colunas[x + 3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(saida + 4 * x), _mm_packus_epi16(a, b));
        }
    }
#endif
    for (; x < colunas.size(); ++x) {
        const auto& f = colunas[x];
        const float inverso = f.inverso * inverso_linhas;
        for (int c = 0; c < 4; ++c) {
            std::uint64_t s = 0;
            for (std::uint32_t k = 0; k < f.n; ++k)
                s += soma[4 * (std::size_t{f.inicio} + k) + c];
            saida[4 * x + c] = static_cast<std::uint8_t>(static_cast<float>(s) * inverso + 0.5f);
        }
    }
}

// Sums of up to this many rows fit 16 bits (257 x 255 < 65536).
constexpr std::uint32_t kLinhas16 = 257;

}  // namespace

EscalaBgra::EscalaBgra(std::size_t largura_origem, std::size_t altura_origem, std::size_t largura,
                       std::size_t altura)
    : largura_origem_(std::max<std::size_t>(largura_origem, 1)),
      altura_origem_(std::max<std::size_t>(altura_origem, 1)),
      largura_(std::max<std::size_t>(largura, 1)),
      altura_(std::max<std::size_t>(altura, 1)),
      colunas_(faixas(largura_origem_, largura_)),
      linhas_(faixas(altura_origem_, altura_)) {}

bool EscalaBgra::escalar(std::span<const std::uint8_t> origem, std::vector<std::uint8_t>& destino) {
    const std::size_t passo = 4 * largura_origem_;
    if (origem.size() / passo < altura_origem_)
        return false;
    destino.resize(4 * largura_ * altura_);
    if (largura_ == largura_origem_ && altura_ == altura_origem_) {
        std::memcpy(destino.data(), origem.data(), destino.size());
        return true;
    }
    for (std::size_t y = 0; y < altura_; ++y) {
        const auto [linha, n, inverso] = linhas_[y];
        const std::uint8_t* p = origem.data() + linha * passo;
        std::uint8_t* saida = destino.data() + y * 4 * largura_;
        if (n <= kLinhas16) {
            soma16_.resize(passo);
            somar_linhas(p, passo, n, passo, soma16_.data());
            media_colunas(soma16_.data(), colunas_, inverso, saida);
        } else {
            soma32_.resize(passo);
            somar_linhas(p, passo, n, passo, soma32_.data());
            media_colunas(soma32_.data(), colunas_, inverso, saida);
        }
    }
    return true;
}

}  // namespace telvix::encode
