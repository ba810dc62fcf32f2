#include <telvix/encode/escala_bgra.hpp>

#include <algorithm>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace telvix::encode {

namespace {

constexpr std::uint32_t kUm = 128;  // weights are 7-bit fixed point: 0..128

// Centre-aligned sampling positions: destination pixel i maps to the source position
// (i + 0.5) x origem / destino - 0.5, clamped to the image.
template <class Amostra>
std::vector<Amostra> posicoes(std::size_t origem, std::size_t destino) {
    std::vector<Amostra> v(destino);
    const std::int64_t passo = (static_cast<std::int64_t>(origem) << 16) / std::int64_t(destino);
    std::int64_t pos = passo / 2 - (1 << 15);
    const std::int64_t ultimo = static_cast<std::int64_t>(origem - 1) << 16;
    for (std::size_t i = 0; i < destino; ++i, pos += passo) {
        const std::int64_t p = std::clamp<std::int64_t>(pos, 0, ultimo);
        auto indice = static_cast<std::uint32_t>(p >> 16);
        auto peso = static_cast<std::uint32_t>((p & 0xFFFF) * kUm >> 16);
        if (indice + 1 >= origem) {  // the last column or row has no neighbour to blend with
            indice = static_cast<std::uint32_t>(origem - 1);
            peso = 0;
        }
        v[i] = {indice, peso};
    }
    return v;
}

// Vertical blend of two source rows: value x 128, which fits a signed 16-bit integer.
void misturar_linhas(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t peso,
                     std::size_t n, std::int16_t* destino) {
    std::size_t i = 0;
#if defined(__x86_64__)
    const __m128i pa = _mm_set1_epi16(static_cast<short>(kUm - peso));
    const __m128i pb = _mm_set1_epi16(static_cast<short>(peso));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), pa),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), pb));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), pa),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), pb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + i + 8), hi);
    }
#endif
    for (; i < n; ++i)
        destino[i] = static_cast<std::int16_t>(a[i] * (kUm - peso) + b[i] * peso);
}

}  // namespace

EscalaBgra::EscalaBgra(std::size_t largura_origem, std::size_t altura_origem, std::size_t largura,
                       std::size_t altura)
    : largura_origem_(std::max<std::size_t>(largura_origem, 1)),
      altura_origem_(std::max<std::size_t>(altura_origem, 1)),
      largura_(std::max<std::size_t>(largura, 1)),
      altura_(std::max<std::size_t>(altura, 1)),
      colunas_(posicoes<Amostra>(largura_origem_, largura_)),
      linhas_(posicoes<Amostra>(altura_origem_, altura_)),
      // One spare pixel: the last column reads its (zero-weighted) neighbour.
      linha_mista_(4 * largura_origem_ + 8) {}

bool EscalaBgra::escalar(std::span<const std::uint8_t> origem, std::vector<std::uint8_t>& destino) {
    const std::size_t passo = 4 * largura_origem_;
    if (origem.size() / passo < altura_origem_)
        return false;
    destino.resize(4 * largura_ * altura_);
    std::int16_t* mista = linha_mista_.data();
    for (std::size_t y = 0; y < altura_; ++y) {
        const auto [ly, py] = linhas_[y];
        const std::uint8_t* a = origem.data() + ly * passo;
        misturar_linhas(a, py ? a + passo : a, py, passo, mista);
        // Horizontal blend of neighbouring pixels, rounded back to 8 bits (weights 128 x 128).
        std::uint8_t* saida = destino.data() + y * 4 * largura_;
        std::size_t x = 0;
#if defined(__x86_64__)
        const __m128i arredonda = _mm_set1_epi32(1 << 13);
        auto pixel = [&](std::size_t i) {
            const auto [cx, px] = colunas_[i];
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mista + 4 * cx));
            const __m128i pares = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            const __m128i pesos = _mm_set1_epi32(static_cast<int>(px << 16 | (kUm - px)));
            return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pares, pesos), arredonda), 14);
        };
        for (; x + 2 <= largura_; x += 2) {
            const __m128i dois = _mm_packs_epi32(pixel(x), pixel(x + 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(saida + 4 * x),
                             _mm_packus_epi16(dois, dois));
        }
#endif
        for (; x < largura_; ++x) {
            const auto [cx, px] = colunas_[x];
            const std::int16_t* p0 = mista + 4 * cx;
            for (int c = 0; c < 4; ++c)
                saida[4 * x + c] = static_cast<std::uint8_t>(
                    (p0[c] * std::int32_t(kUm - px) + p0[c + 4] * std::int32_t(px) + (1 << 13)) >>
                    14);
        }
    }
    return true;
}

}  // namespace telvix::encode
