// Vector paths of the BGRA to NV12 conversion. They evaluate the scalar formula in single
// precision with the same multiplications and additions, so their bytes equal the scalar ones.
// Two rewrites are exact and were checked over every input:
//  - round(x + 16) is computed as trunc(x + 16.5) (and likewise with 128): every value here is
//    positive and below 256, where adding 0.5 moves along the same float grid;
//  - (sum x 0.25) x k is computed as sum x (k / 4): scaling by a power of two commutes with
//    rounding;
//  - the AVX2 path leaves out the clamps: with these coefficients luma lies in [16, 235] and
//    chroma in [16, 240] for every input (the extremes are the corners of the colour cube:
//    white gives 234.99, pure blue 239.996 and yellow 16.004 for Cb), so clamping never acts.
// Each step converts 16 (AVX2, SSE2) or 32 (AVX-512) columns of a pair of rows: two luma rows
// and one row of interleaved chroma. Row ends go through the scalar code.
// The AVX2 path skips the arithmetic of a step whose 32 pixels equal the 32 just before them
// (same rows, 16 columns to the left): the bytes of a step depend only on its own pixels, so it
// copies the 48 bytes the previous step wrote. Screens are mostly runs of one colour; on pictures
// without such runs the test costs one comparison a step.
#include "nv12_interno.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace telvix::encode::detalhe {

#if defined(__x86_64__)

namespace {

constexpr float kUB4 = kUB * 0.25f, kUG4 = kUG * 0.25f, kUR4 = kUR * 0.25f;
constexpr float kVB4 = kVB * 0.25f, kVG4 = kVG * 0.25f, kVR4 = kVR * 0.25f;

// ---- SSE2: 4 pixels per register ----

struct Canais4 {
    __m128 b, g, r;
};

inline Canais4 separar4(const std::uint8_t* p) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ff = _mm_set1_epi32(0xFF);
    return {_mm_cvtepi32_ps(_mm_and_si128(px, ff)),
            _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), ff)),
            _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), ff))};
}

inline __m128i luma4(const Canais4& c) {
    const __m128 gr =
        _mm_add_ps(_mm_mul_ps(c.g, _mm_set1_ps(kYG)), _mm_mul_ps(c.r, _mm_set1_ps(kYR)));
    const __m128 y = _mm_add_ps(_mm_mul_ps(c.b, _mm_set1_ps(kYB)), gr);
    return _mm_cvttps_epi32(_mm_add_ps(y, _mm_set1_ps(16.5f)));
}

inline __m128i limitar16(__m128i v, short minimo, short maximo) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(minimo)), _mm_set1_epi16(maximo));
}

// Sums of the 2x2 blocks of pixels 0..7: (a0, a1) are the top row's two registers, (b0, b1)
// the bottom row's.
inline __m128 blocos4(__m128 a0, __m128 a1, __m128 b0, __m128 b1) {
    const __m128 s0 = _mm_add_ps(a0, b0);
    const __m128 s1 = _mm_add_ps(a1, b1);
    return _mm_add_ps(_mm_shuffle_ps(s0, s1, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 1, 3, 1)));
}

inline void croma4(__m128 b, __m128 g, __m128 r, __m128i& cb, __m128i& cr) {
    const __m128 u =
        _mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(kUB4)),
                   _mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(kUG4)), _mm_mul_ps(r, _mm_set1_ps(kUR4))));
    const __m128 v =
        _mm_add_ps(_mm_mul_ps(b, _mm_set1_ps(kVB4)),
                   _mm_add_ps(_mm_mul_ps(g, _mm_set1_ps(kVG4)), _mm_mul_ps(r, _mm_set1_ps(kVR4))));
    cb = _mm_cvttps_epi32(_mm_add_ps(u, _mm_set1_ps(128.5f)));
    cr = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(128.5f)));
}

void passo_sse2(const std::uint8_t* l0, const std::uint8_t* l1, std::uint8_t* y0, std::uint8_t* y1,
                std::uint8_t* uv) {
    Canais4 a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = separar4(l0 + 16 * i);
        b[i] = separar4(l1 + 16 * i);
    }
    const __m128i ya =
        _mm_packus_epi16(limitar16(_mm_packs_epi32(luma4(a[0]), luma4(a[1])), 16, 235),
                         limitar16(_mm_packs_epi32(luma4(a[2]), luma4(a[3])), 16, 235));
    const __m128i yb =
        _mm_packus_epi16(limitar16(_mm_packs_epi32(luma4(b[0]), luma4(b[1])), 16, 235),
                         limitar16(_mm_packs_epi32(luma4(b[2]), luma4(b[3])), 16, 235));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), ya);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), yb);
    __m128i cb[2], cr[2];
    for (int i = 0; i < 2; ++i) {
        const int j = 2 * i;
        croma4(blocos4(a[j].b, a[j + 1].b, b[j].b, b[j + 1].b),
               blocos4(a[j].g, a[j + 1].g, b[j].g, b[j + 1].g),
               blocos4(a[j].r, a[j + 1].r, b[j].r, b[j + 1].r), cb[i], cr[i]);
    }
    const __m128i u = limitar16(_mm_packs_epi32(cb[0], cb[1]), 16, 240);
    const __m128i v = limitar16(_mm_packs_epi32(cr[0], cr[1]), 16, 240);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv),
                     _mm_packus_epi16(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v)));
}

// ---- AVX2: 8 pixels per register ----

#define TELVIX_AVX2 __attribute__((target("avx2")))

struct Canais8 {
    __m256 b, g, r;
};

TELVIX_AVX2 inline Canais8 separar8(const std::uint8_t* p) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i so_g =
        _mm256_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1, -1,
                         5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m256i so_r = _mm256_add_epi8(so_g, _mm256_set1_epi32(1));
    return {_mm256_cvtepi32_ps(_mm256_and_si256(px, _mm256_set1_epi32(0xFF))),
            _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, so_g)),
            _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, so_r))};
}

// Bits that differ between the 8 pixels at p and the 8 pixels 16 columns before them.
TELVIX_AVX2 inline __m256i diferenca_anterior8(const std::uint8_t* p) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 64)));
}

TELVIX_AVX2 inline __m256i luma8(const Canais8& c) {
    const __m256 gr = _mm256_add_ps(_mm256_mul_ps(c.g, _mm256_set1_ps(kYG)),
                                    _mm256_mul_ps(c.r, _mm256_set1_ps(kYR)));
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(c.b, _mm256_set1_ps(kYB)), gr);
    return _mm256_cvttps_epi32(_mm256_add_ps(y, _mm256_set1_ps(16.5f)));
}

// Block sums of 8 blocks in the order 0 1 4 5 | 2 3 6 7 (shuffles stay within 128-bit lanes).
TELVIX_AVX2 inline __m256 blocos8(__m256 a0, __m256 a1, __m256 b0, __m256 b1) {
    const __m256 s0 = _mm256_add_ps(a0, b0);
    const __m256 s1 = _mm256_add_ps(a1, b1);
    return _mm256_add_ps(_mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(2, 0, 2, 0)),
                         _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 1, 3, 1)));
}

TELVIX_AVX2 void passo_avx2(const std::uint8_t* l0, const std::uint8_t* l1, std::uint8_t* y0,
                            std::uint8_t* y1, std::uint8_t* uv) {
    const Canais8 a0 = separar8(l0), a1 = separar8(l0 + 32);
    const Canais8 b0 = separar8(l1), b1 = separar8(l1 + 32);
    // Luma: both rows packed together, then put back in row order (no clamp needed, see above).
    const __m256i p0 = _mm256_packs_epi32(luma8(a0), luma8(a1));
    const __m256i p1 = _mm256_packs_epi32(luma8(b0), luma8(b1));
    const __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0, p1),
                                                  _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), _mm256_castsi256_si128(y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), _mm256_extracti128_si256(y, 1));
    // Chroma of 8 blocks.
    const __m256 sb = blocos8(a0.b, a1.b, b0.b, b1.b);
    const __m256 sg = blocos8(a0.g, a1.g, b0.g, b1.g);
    const __m256 sr = blocos8(a0.r, a1.r, b0.r, b1.r);
    const __m256 u = _mm256_add_ps(_mm256_mul_ps(sb, _mm256_set1_ps(kUB4)),
                                   _mm256_add_ps(_mm256_mul_ps(sg, _mm256_set1_ps(kUG4)),
                                                 _mm256_mul_ps(sr, _mm256_set1_ps(kUR4))));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(sb, _mm256_set1_ps(kVB4)),
                                   _mm256_add_ps(_mm256_mul_ps(sg, _mm256_set1_ps(kVG4)),
                                                 _mm256_mul_ps(sr, _mm256_set1_ps(kVR4))));
    const __m256i cb = _mm256_cvttps_epi32(_mm256_add_ps(u, _mm256_set1_ps(128.5f)));
    const __m256i cr = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(128.5f)));
    // Each 32-bit element becomes the 16-bit pair (Cb, Cr); narrowing gives Cb Cr Cb Cr ...
    const __m256i pares = _mm256_permute4x64_epi64(_mm256_or_si256(cb, _mm256_slli_epi32(cr, 16)),
                                                   _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(uv),
        _mm_packus_epi16(_mm256_castsi256_si128(pares), _mm256_extracti128_si256(pares, 1)));
}

// True when the 16 pixels at l0 and at l1 equal the 16 before each, fourth byte included: a
// picture's fourth bytes are all alike, and leaving out a mask keeps a register free for the
// step. On busy pictures the first 8 pixels decide.
TELVIX_AVX2 inline bool repete_anterior_avx2(const std::uint8_t* l0, const std::uint8_t* l1) {
    const __m256i primeiros = diferenca_anterior8(l0);
    if (!_mm256_testz_si256(primeiros, primeiros))
        return false;
    const __m256i resto =
        _mm256_or_si256(_mm256_or_si256(diferenca_anterior8(l0 + 32), diferenca_anterior8(l1)),
                        diferenca_anterior8(l1 + 32));
    return _mm256_testz_si256(resto, resto);
}

// ---- AVX-512: 16 pixels per register ----

// GCC 12's AVX-512 header fills "undefined" registers with a self-initialised variable, which
// its own -Wuninitialized then reports at every inlined use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define TELVIX_AVX512 __attribute__((target("avx512f,avx512bw")))

struct Canais16 {
    __m512 b, g, r;
};

TELVIX_AVX512 inline Canais16 separar16(const std::uint8_t* p) {
    const __m512i px = _mm512_loadu_si512(p);
    const __m512i so_g = _mm512_set4_epi32(-1 << 8 | 13, -1 << 8 | 9, -1 << 8 | 5, -1 << 8 | 1);
    const __m512i so_r = _mm512_add_epi8(so_g, _mm512_set1_epi32(1));
    return {_mm512_cvtepi32_ps(_mm512_and_si512(px, _mm512_set1_epi32(0xFF))),
            _mm512_cvtepi32_ps(_mm512_shuffle_epi8(px, so_g)),
            _mm512_cvtepi32_ps(_mm512_shuffle_epi8(px, so_r))};
}

TELVIX_AVX512 inline __m512i luma16(const Canais16& c) {
    const __m512 gr = _mm512_add_ps(_mm512_mul_ps(c.g, _mm512_set1_ps(kYG)),
                                    _mm512_mul_ps(c.r, _mm512_set1_ps(kYR)));
    const __m512 y = _mm512_add_ps(_mm512_mul_ps(c.b, _mm512_set1_ps(kYB)), gr);
    return _mm512_cvttps_epi32(_mm512_add_ps(y, _mm512_set1_ps(16.5f)));
}

TELVIX_AVX512 inline __m512i limitar16x32(__m512i v, short minimo, short maximo) {
    return _mm512_min_epi16(_mm512_max_epi16(v, _mm512_set1_epi16(minimo)),
                            _mm512_set1_epi16(maximo));
}

// Block sums of 16 blocks, in order: even and odd pixels picked from both registers.
TELVIX_AVX512 inline __m512 blocos16(__m512 a0, __m512 a1, __m512 b0, __m512 b1) {
    const __m512 s0 = _mm512_add_ps(a0, b0);
    const __m512 s1 = _mm512_add_ps(a1, b1);
    const __m512i pares =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i impares = _mm512_add_epi32(pares, _mm512_set1_epi32(1));
    return _mm512_add_ps(_mm512_permutex2var_ps(s0, pares, s1),
                         _mm512_permutex2var_ps(s0, impares, s1));
}

TELVIX_AVX512 void passo_avx512(const std::uint8_t* l0, const std::uint8_t* l1, std::uint8_t* y0,
                                std::uint8_t* y1, std::uint8_t* uv) {
    const Canais16 a0 = separar16(l0), a1 = separar16(l0 + 64);
    const Canais16 b0 = separar16(l1), b1 = separar16(l1 + 64);
    const __m512i p0 = limitar16x32(_mm512_packs_epi32(luma16(a0), luma16(a1)), 16, 235);
    const __m512i p1 = limitar16x32(_mm512_packs_epi32(luma16(b0), luma16(b1)), 16, 235);
    // After the in-lane packs, lane k holds 4 pixels of each source register; reorder them.
    const __m512i y = _mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15),
        _mm512_packus_epi16(p0, p1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), _mm512_castsi512_si256(y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), _mm512_extracti64x4_epi64(y, 1));
    const __m512 sb = blocos16(a0.b, a1.b, b0.b, b1.b);
    const __m512 sg = blocos16(a0.g, a1.g, b0.g, b1.g);
    const __m512 sr = blocos16(a0.r, a1.r, b0.r, b1.r);
    const __m512 u = _mm512_add_ps(_mm512_mul_ps(sb, _mm512_set1_ps(kUB4)),
                                   _mm512_add_ps(_mm512_mul_ps(sg, _mm512_set1_ps(kUG4)),
                                                 _mm512_mul_ps(sr, _mm512_set1_ps(kUR4))));
    const __m512 v = _mm512_add_ps(_mm512_mul_ps(sb, _mm512_set1_ps(kVB4)),
                                   _mm512_add_ps(_mm512_mul_ps(sg, _mm512_set1_ps(kVG4)),
                                                 _mm512_mul_ps(sr, _mm512_set1_ps(kVR4))));
    const __m512i minimo = _mm512_set1_epi32(16), maximo = _mm512_set1_epi32(240);
    const __m512i cb = _mm512_min_epi32(
        _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_add_ps(u, _mm512_set1_ps(128.5f))), minimo),
        maximo);
    const __m512i cr = _mm512_min_epi32(
        _mm512_max_epi32(_mm512_cvttps_epi32(_mm512_add_ps(v, _mm512_set1_ps(128.5f))), minimo),
        maximo);
    const __m512i pares = _mm512_or_si512(cb, _mm512_slli_epi32(cr, 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv), _mm512_cvtepi16_epi8(pares));
}

#pragma GCC diagnostic pop

struct NuncaRepete {
    bool operator()(const std::uint8_t*, const std::uint8_t*) const { return false; }
};

// Runs a vector step over every row pair and finishes row ends with the scalar code. When
// `repete(l0, l1)` says a step's pixels equal the previous step's, the previous step's bytes are
// copied instead.
template <std::size_t Colunas, class Passo, class Repete = NuncaRepete>
inline void percorrer(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                      std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                      std::size_t passo_saida, Passo&& passo_vetor, Repete&& repete = Repete{}) {
    const std::size_t largura_vetor = largura - largura % Colunas;
    for (std::size_t cy = 0; cy < altura / 2; ++cy) {
        const std::uint8_t* l0 = bgra + (2 * cy) * passo;
        const std::uint8_t* l1 = l0 + passo;
        std::uint8_t* y0 = y + (2 * cy) * passo_saida;
        std::uint8_t* y1 = y0 + passo_saida;
        std::uint8_t* c = uv + cy * passo_saida;
        for (std::size_t x = 0; x < largura_vetor; x += Colunas) {
            if (x > 0 && repete(l0 + 4 * x, l1 + 4 * x)) {
                std::memcpy(y0 + x, y0 + x - Colunas, Colunas);
                std::memcpy(y1 + x, y1 + x - Colunas, Colunas);
                std::memcpy(c + x, c + x - Colunas, Colunas);
                continue;
            }
            passo_vetor(l0 + 4 * x, l1 + 4 * x, y0 + x, y1 + x, c + x);
        }
        par_de_linhas_escalar(l0, l1, y0, y1, c, largura_vetor, largura);
    }
}

}  // namespace

void converter_sse2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                    std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                    std::size_t passo_saida) {
    percorrer<16>(bgra, passo, largura, altura, y, uv, passo_saida, passo_sse2);
}

// Flattened: the step and the repeat test must be inlined into the loop, or every 16 columns pay
// for two calls.
TELVIX_AVX2 __attribute__((flatten)) void converter_avx2(const std::uint8_t* bgra,
                                                         std::size_t passo, std::size_t largura,
                                                         std::size_t altura, std::uint8_t* y,
                                                         std::uint8_t* uv,
                                                         std::size_t passo_saida) {
    percorrer<16>(bgra, passo, largura, altura, y, uv, passo_saida, passo_avx2,
                  repete_anterior_avx2);
}

TELVIX_AVX512 void converter_avx512(const std::uint8_t* bgra, std::size_t passo,
                                    std::size_t largura, std::size_t altura, std::uint8_t* y,
                                    std::uint8_t* uv, std::size_t passo_saida) {
    percorrer<32>(bgra, passo, largura, altura, y, uv, passo_saida, passo_avx512);
}

#else

void converter_sse2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                    std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                    std::size_t passo_saida) {
    converter_escalar(bgra, passo, largura, altura, y, uv, passo_saida);
}
void converter_avx2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                    std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                    std::size_t passo_saida) {
    converter_escalar(bgra, passo, largura, altura, y, uv, passo_saida);
}
void converter_avx512(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                      std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                      std::size_t passo_saida) {
    converter_escalar(bgra, passo, largura, altura, y, uv, passo_saida);
}

#endif

}  // namespace telvix::encode::detalhe
