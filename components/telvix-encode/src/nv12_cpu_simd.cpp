// Vector paths of the BGRA to NV12 conversion. Both evaluate the scalar formula in single
// precision with the same operations in the same order, so their bytes equal the scalar ones.
// Rounding: every value is positive here (at least 16 before clamping), and for positive
// values below 2^22 truncating x + 0.5 gives exactly what rounding half away from zero gives.
#include "nv12_interno.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace telvix::encode::detalhe {

#if defined(__x86_64__)

namespace {

// ---- SSE2: 4 pixels per register, 16 pixels (8 chroma blocks) per step ----

struct Canais4 {
    __m128i b, g, r;
};

inline Canais4 separar4(const std::uint8_t* p) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ff = _mm_set1_epi32(0xFF);
    return {_mm_and_si128(px, ff), _mm_and_si128(_mm_srli_epi32(px, 8), ff),
            _mm_and_si128(_mm_srli_epi32(px, 16), ff)};
}

inline __m128i luma4(const Canais4& c) {
    const __m128 b = _mm_cvtepi32_ps(c.b);
    const __m128 g = _mm_cvtepi32_ps(c.g);
    const __m128 r = _mm_cvtepi32_ps(c.r);
    const __m128 gr = _mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(kYG)), _mm_mul_ps(r, _mm_set1_ps(kYR)));
    const __m128 y =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(kYB)), gr), _mm_set1_ps(16.0f));
    return _mm_cvttps_epi32(_mm_add_ps(y, _mm_set1_ps(0.5f)));
}

// 16 luma values (4 registers of 4 x i32) clamped to 16..235 and stored as bytes.
inline void gravar_luma16(__m128i a, __m128i b, __m128i c, __m128i d, std::uint8_t* destino) {
    const __m128i lo = _mm_packs_epi32(a, b);
    const __m128i hi = _mm_packs_epi32(c, d);
    const __m128i minimo = _mm_set1_epi16(16);
    const __m128i maximo = _mm_set1_epi16(235);
    const __m128i l = _mm_min_epi16(_mm_max_epi16(lo, minimo), maximo);
    const __m128i h = _mm_min_epi16(_mm_max_epi16(hi, minimo), maximo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destino), _mm_packus_epi16(l, h));
}

// Sums of adjacent pixel pairs of two registers (pixels 0..3 and 4..7): 4 block sums as floats.
inline __m128 somas_pares(__m128i s0, __m128i s1) {
    const __m128i p0 = _mm_add_epi32(s0, _mm_srli_epi64(s0, 32));
    const __m128i p1 = _mm_add_epi32(s1, _mm_srli_epi64(s1, 32));
    const __m128 pares =
        _mm_shuffle_ps(_mm_castsi128_ps(p0), _mm_castsi128_ps(p1), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_cvtepi32_ps(_mm_castps_si128(pares));
}

struct Croma4 {
    __m128i cb, cr;
};

inline Croma4 croma4(__m128 soma_b, __m128 soma_g, __m128 soma_r) {
    const __m128 quarto = _mm_set1_ps(0.25f);
    const __m128 b = _mm_mul_ps(soma_b, quarto);
    const __m128 g = _mm_mul_ps(soma_g, quarto);
    const __m128 r = _mm_mul_ps(soma_r, quarto);
    const __m128 meio = _mm_set1_ps(0.5f);
    const __m128 base = _mm_set1_ps(128.0f);
    const __m128 u = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(kUB)),
                   _mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(kUG)), _mm_mul_ps(r, _mm_set1_ps(kUR)))),
        base);
    const __m128 v = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(kVB)),
                   _mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(kVG)), _mm_mul_ps(r, _mm_set1_ps(kVR)))),
        base);
    return {_mm_cvttps_epi32(_mm_add_ps(u, meio)), _mm_cvttps_epi32(_mm_add_ps(v, meio))};
}

// 8 blocks (two Croma4) clamped to 16..240 and stored as Cb, Cr pairs (16 bytes).
inline void gravar_croma8(const Croma4& a, const Croma4& b, std::uint8_t* destino) {
    const __m128i minimo = _mm_set1_epi16(16);
    const __m128i maximo = _mm_set1_epi16(240);
    const __m128i cb = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a.cb, b.cb), minimo), maximo);
    const __m128i cr = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a.cr, b.cr), minimo), maximo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destino),
                     _mm_packus_epi16(_mm_unpacklo_epi16(cb, cr), _mm_unpackhi_epi16(cb, cr)));
}

// ---- AVX2: 8 pixels per register, 16 pixels (8 chroma blocks) per step ----

struct Canais8 {
    __m256i b, g, r;
};

__attribute__((target("avx2"))) inline Canais8 separar8(const std::uint8_t* p) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i so_b =
        _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1, -1,
                         4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    const __m256i so_g = _mm256_add_epi8(so_b, _mm256_set1_epi32(1));
    const __m256i so_r = _mm256_add_epi8(so_b, _mm256_set1_epi32(2));
    return {_mm256_shuffle_epi8(px, so_b), _mm256_shuffle_epi8(px, so_g),
            _mm256_shuffle_epi8(px, so_r)};
}

__attribute__((target("avx2"))) inline __m256i luma8(const Canais8& c) {
    const __m256 b = _mm256_cvtepi32_ps(c.b);
    const __m256 g = _mm256_cvtepi32_ps(c.g);
    const __m256 r = _mm256_cvtepi32_ps(c.r);
    const __m256 gr =
        _mm256_add_ps(_mm256_mul_ps(g, _mm256_set1_ps(kYG)), _mm256_mul_ps(r, _mm256_set1_ps(kYR)));
    const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b, _mm256_set1_ps(kYB)), gr),
                                   _mm256_set1_ps(16.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(y, _mm256_set1_ps(0.5f)));
}

// 16 luma values (pixels 0..7 in a, 8..15 in b) clamped and stored as bytes.
__attribute__((target("avx2"))) inline void gravar_luma16_avx2(__m256i a, __m256i b,
                                                               std::uint8_t* destino) {
    // packs works within 128-bit lanes: a0-3 b0-3 | a4-7 b4-7; the permute restores the order.
    __m256i v = _mm256_packs_epi32(a, b);
    v = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(16)), _mm256_set1_epi16(235));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destino),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// 8 blocks from the row sums of pixels 0..7 (s0) and 8..15 (s1) of one channel. hadd works
// within lanes, leaving the blocks in the order 0 1 4 5 2 3 6 7; the permute restores it.
__attribute__((target("avx2"))) inline __m256 somas_pares8(__m256i s0, __m256i s1) {
    const __m256i h = _mm256_hadd_epi32(s0, s1);
    return _mm256_cvtepi32_ps(_mm256_permute4x64_epi64(h, _MM_SHUFFLE(3, 1, 2, 0)));
}

__attribute__((target("avx2"))) inline void croma8_avx2(__m256 soma_b, __m256 soma_g, __m256 soma_r,
                                                        std::uint8_t* destino) {
    const __m256 quarto = _mm256_set1_ps(0.25f);
    const __m256 b = _mm256_mul_ps(soma_b, quarto);
    const __m256 g = _mm256_mul_ps(soma_g, quarto);
    const __m256 r = _mm256_mul_ps(soma_r, quarto);
    const __m256 meio = _mm256_set1_ps(0.5f);
    const __m256 base = _mm256_set1_ps(128.0f);
    const __m256 u =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b, _mm256_set1_ps(kUB)),
                                    _mm256_add_ps(_mm256_mul_ps(g, _mm256_set1_ps(kUG)),
                                                  _mm256_mul_ps(r, _mm256_set1_ps(kUR)))),
                      base);
    const __m256 v =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(b, _mm256_set1_ps(kVB)),
                                    _mm256_add_ps(_mm256_mul_ps(g, _mm256_set1_ps(kVG)),
                                                  _mm256_mul_ps(r, _mm256_set1_ps(kVR)))),
                      base);
    const __m256i minimo = _mm256_set1_epi32(16);
    const __m256i maximo = _mm256_set1_epi32(240);
    const __m256i cb = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_add_ps(u, meio)), minimo), maximo);
    const __m256i cr = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_add_ps(v, meio)), minimo), maximo);
    // Each 32-bit element becomes the 16-bit pair (cb, cr); narrowing gives Cb Cr Cb Cr ...
    const __m256i pares = _mm256_or_si256(cb, _mm256_slli_epi32(cr, 16));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(destino),
        _mm_packus_epi16(_mm256_castsi256_si128(pares), _mm256_extracti128_si256(pares, 1)));
}

}  // namespace

void converter_sse2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura_par,
                    std::size_t altura_par, std::uint8_t* saida) {
    std::uint8_t* plano_uv = saida + largura_par * altura_par;
    const std::size_t largura16 = largura_par & ~std::size_t{15};
    for (std::size_t cy = 0; cy < altura_par / 2; ++cy) {
        const std::uint8_t* l0 = bgra + (2 * cy) * passo;
        const std::uint8_t* l1 = l0 + passo;
        std::uint8_t* y0 = saida + (2 * cy) * largura_par;
        std::uint8_t* y1 = y0 + largura_par;
        std::uint8_t* uv = plano_uv + cy * largura_par;
        for (std::size_t x = 0; x < largura16; x += 16) {
            Canais4 a[4], b[4];
            for (int i = 0; i < 4; ++i) {
                a[i] = separar4(l0 + 4 * (x + 4 * i));
                b[i] = separar4(l1 + 4 * (x + 4 * i));
            }
            gravar_luma16(luma4(a[0]), luma4(a[1]), luma4(a[2]), luma4(a[3]), y0 + x);
            gravar_luma16(luma4(b[0]), luma4(b[1]), luma4(b[2]), luma4(b[3]), y1 + x);
            Croma4 c[2];
            for (int i = 0; i < 2; ++i) {
                const int j = 2 * i;
                c[i] = croma4(somas_pares(_mm_add_epi32(a[j].b, b[j].b),
                                          _mm_add_epi32(a[j + 1].b, b[j + 1].b)),
                              somas_pares(_mm_add_epi32(a[j].g, b[j].g),
                                          _mm_add_epi32(a[j + 1].g, b[j + 1].g)),
                              somas_pares(_mm_add_epi32(a[j].r, b[j].r),
                                          _mm_add_epi32(a[j + 1].r, b[j + 1].r)));
            }
            gravar_croma8(c[0], c[1], uv + x);
        }
        par_de_linhas_escalar(l0, l1, y0, y1, uv, largura16, largura_par);
    }
}

__attribute__((target("avx2"))) void converter_avx2(const std::uint8_t* bgra, std::size_t passo,
                                                    std::size_t largura_par, std::size_t altura_par,
                                                    std::uint8_t* saida) {
    std::uint8_t* plano_uv = saida + largura_par * altura_par;
    const std::size_t largura16 = largura_par & ~std::size_t{15};
    for (std::size_t cy = 0; cy < altura_par / 2; ++cy) {
        const std::uint8_t* l0 = bgra + (2 * cy) * passo;
        const std::uint8_t* l1 = l0 + passo;
        std::uint8_t* y0 = saida + (2 * cy) * largura_par;
        std::uint8_t* y1 = y0 + largura_par;
        std::uint8_t* uv = plano_uv + cy * largura_par;
        for (std::size_t x = 0; x < largura16; x += 16) {
            const Canais8 a0 = separar8(l0 + 4 * x);
            const Canais8 a1 = separar8(l0 + 4 * (x + 8));
            const Canais8 b0 = separar8(l1 + 4 * x);
            const Canais8 b1 = separar8(l1 + 4 * (x + 8));
            gravar_luma16_avx2(luma8(a0), luma8(a1), y0 + x);
            gravar_luma16_avx2(luma8(b0), luma8(b1), y1 + x);
            croma8_avx2(somas_pares8(_mm256_add_epi32(a0.b, b0.b), _mm256_add_epi32(a1.b, b1.b)),
                        somas_pares8(_mm256_add_epi32(a0.g, b0.g), _mm256_add_epi32(a1.g, b1.g)),
                        somas_pares8(_mm256_add_epi32(a0.r, b0.r), _mm256_add_epi32(a1.r, b1.r)),
                        uv + x);
        }
        par_de_linhas_escalar(l0, l1, y0, y1, uv, largura16, largura_par);
    }
}

#else

void converter_sse2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura_par,
                    std::size_t altura_par, std::uint8_t* saida) {
    converter_escalar(bgra, passo, largura_par, altura_par, saida);
}
void converter_avx2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura_par,
                    std::size_t altura_par, std::uint8_t* saida) {
    converter_escalar(bgra, passo, largura_par, altura_par, saida);
}

#endif

}  // namespace telvix::encode::detalhe
