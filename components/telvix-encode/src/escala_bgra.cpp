#include <telvix/encode/escala_bgra.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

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

// Output row from the column sums of its source rows: each pixel of the columns [x0, x1) is
// the sum over its columns divided by the number of source pixels it covers, rounded to
// nearest. Pixels go four at a time from x0, the rest one by one: the same split as for the
// whole row when x0 is a multiple of 4 and x1 one too or the row's end.
template <class T>
void media_colunas(const T* soma, const std::vector<EscalaBgra::Faixa>& colunas,
                   float inverso_linhas, std::uint8_t* saida, std::size_t x0, std::size_t x1) {
    std::size_t x = x0;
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
        for (; x + 4 <= x1; x += 4) {
            const __m128i a = _mm_packs_epi32(pixel(colunas[x]), pixel(colunas[x + 1]));
            const __m128i b = _mm_packs_epi32(pixel(colunas[x + 2]), pixel(colunas[x + 3]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(saida + 4 * x), _mm_packus_epi16(a, b));
        }
    }
#endif
    for (; x < x1; ++x) {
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
    escalar_linhas(origem.data(), destino.data(), 0, altura_, 0, largura_);
    return true;
}

namespace {

// The output pixels whose span overlaps the source pixels [inicio, fim): the spans grow with
// the output index, so they form one run.
std::pair<std::size_t, std::size_t> faixas_tocadas(const std::vector<EscalaBgra::Faixa>& f,
                                                   std::size_t inicio, std::size_t fim) {
    const auto primeira = std::partition_point(f.begin(), f.end(), [&](const EscalaBgra::Faixa& a) {
        return std::size_t{a.inicio} + a.n <= inicio;
    });
    const auto ultima = std::partition_point(
        primeira, f.end(), [&](const EscalaBgra::Faixa& a) { return a.inicio < fim; });
    return {static_cast<std::size_t>(primeira - f.begin()),
            static_cast<std::size_t>(ultima - f.begin())};
}

}  // namespace

AreaImagem EscalaBgra::area_destino(AreaImagem origem) const {
    const AreaImagem a = origem.recortada(largura_origem_, altura_origem_);
    if (a.vazia())
        return {};
    const auto [c0, c1] = faixas_tocadas(colunas_, a.x, a.direita());
    const auto [l0, l1] = faixas_tocadas(linhas_, a.y, a.base());
    if (c1 <= c0 || l1 <= l0)
        return {};
    return {c0, l0, c1 - c0, l1 - l0};
}

bool EscalaBgra::escalar_area(std::span<const std::uint8_t> origem,
                              std::vector<std::uint8_t>& destino, AreaImagem area) {
    const std::size_t passo = 4 * largura_origem_;
    if (origem.size() / passo < altura_origem_ || destino.size() != 4 * largura_ * altura_)
        return false;
    const AreaImagem a = area.recortada(largura_, altura_);
    if (a.vazia())
        return true;
    if (largura_ == largura_origem_ && altura_ == altura_origem_) {
        for (std::size_t y = a.y; y < a.base(); ++y)
            std::memcpy(destino.data() + y * passo + 4 * a.x, origem.data() + y * passo + 4 * a.x,
                        4 * a.largura);
        return true;
    }
    // Starting on a multiple of 4 keeps each pixel in the same group of four as in escalar.
    escalar_linhas(origem.data(), destino.data(), a.y, a.base(), a.x & ~std::size_t{3},
                   a.direita());
    return true;
}

// Output rows [y0, y1), columns [x0, x1): only the source columns those pixels cover are summed.
void EscalaBgra::escalar_linhas(const std::uint8_t* origem, std::uint8_t* destino, std::size_t y0,
                                std::size_t y1, std::size_t x0, std::size_t x1) {
    const std::size_t passo = 4 * largura_origem_;
    const std::size_t b0 = 4 * std::size_t{colunas_[x0].inicio};
    const std::size_t b1 = 4 * (std::size_t{colunas_[x1 - 1].inicio} + colunas_[x1 - 1].n);
    for (std::size_t y = y0; y < y1; ++y) {
        const auto [linha, n, inverso] = linhas_[y];
        const std::uint8_t* p = origem + linha * passo;
        std::uint8_t* saida = destino + y * 4 * largura_;
        if (n <= kLinhas16) {
            soma16_.resize(passo);
            somar_linhas(p + b0, passo, n, b1 - b0, soma16_.data() + b0);
            media_colunas(soma16_.data(), colunas_, inverso, saida, x0, x1);
        } else {
            soma32_.resize(passo);
            somar_linhas(p + b0, passo, n, b1 - b0, soma32_.data() + b0);
            media_colunas(soma32_.data(), colunas_, inverso, saida, x0, x1);
        }
    }
}

}  // namespace telvix::encode
