#pragma once
// Shared pieces of the BGRA to NV12 conversion: the coefficients, the scalar formula and the
// per-path entry points. Every path converts whole row pairs and must produce the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace telvix::encode::detalhe {

inline constexpr float kYB = 0.062f;
inline constexpr float kYG = 0.6142f;
inline constexpr float kYR = 0.1826f;
inline constexpr float kUB = 0.4392f;
inline constexpr float kUG = -0.3386f;
inline constexpr float kUR = -0.1006f;
inline constexpr float kVB = -0.0403f;
inline constexpr float kVG = -0.3989f;
inline constexpr float kVR = 0.4392f;

inline std::uint8_t limitar(float arredondado, float minimo, float maximo) {
    if (arredondado < minimo)
        arredondado = minimo;
    if (arredondado > maximo)
        arredondado = maximo;
    return static_cast<std::uint8_t>(arredondado);
}

// std::round rounds halves away from zero, as the formula asks.
inline std::uint8_t luma(float b, float g, float r) {
    return limitar(std::round((b * kYB + (g * kYG + r * kYR)) + 16.0f), 16.0f, 235.0f);
}

// Cb and Cr of one 2x2 block from the sums of its four pixels.
inline void croma(float soma_b, float soma_g, float soma_r, std::uint8_t* cb_cr) {
    const float b = soma_b * 0.25f;
    const float g = soma_g * 0.25f;
    const float r = soma_r * 0.25f;
    cb_cr[0] = limitar(std::round((b * kUB + (g * kUG + r * kUR)) + 128.0f), 16.0f, 240.0f);
    cb_cr[1] = limitar(std::round((b * kVB + (g * kVG + r * kVR)) + 128.0f), 16.0f, 240.0f);
}

// Converts the columns [x0, largura_par) of one pair of input rows: two luma rows and one
// chroma row. x0 and largura_par are even.
inline void par_de_linhas_escalar(const std::uint8_t* linha0, const std::uint8_t* linha1,
                                  std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv,
                                  std::size_t x0, std::size_t largura_par) {
    for (std::size_t x = x0; x < largura_par; x += 2) {
        const std::uint8_t* a = linha0 + 4 * x;
        const std::uint8_t* b = linha1 + 4 * x;
        y0[x] = luma(a[0], a[1], a[2]);
        y0[x + 1] = luma(a[4], a[5], a[6]);
        y1[x] = luma(b[0], b[1], b[2]);
        y1[x + 1] = luma(b[4], b[5], b[6]);
        const int sb = a[0] + a[4] + b[0] + b[4];
        const int sg = a[1] + a[5] + b[1] + b[5];
        const int sr = a[2] + a[6] + b[2] + b[6];
        croma(static_cast<float>(sb), static_cast<float>(sg), static_cast<float>(sr), uv + x);
    }
}

// Converters of one area: `largura` x `altura` pixels (both even) from `bgra` (rows `passo`
// bytes apart) into the luma rows at `y` and the chroma rows at `uv`, both `passo_saida` bytes
// apart. A whole image is the area that starts at its first pixel.
void converter_escalar(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                       std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                       std::size_t passo_saida);
void converter_sse2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                    std::size_t altura, std::uint8_t* y, std::uint8_t* uv, std::size_t passo_saida);
void converter_avx2(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                    std::size_t altura, std::uint8_t* y, std::uint8_t* uv, std::size_t passo_saida);
void converter_avx512(const std::uint8_t* bgra, std::size_t passo, std::size_t largura,
                      std::size_t altura, std::uint8_t* y, std::uint8_t* uv,
                      std::size_t passo_saida);

}  // namespace telvix::encode::detalhe
