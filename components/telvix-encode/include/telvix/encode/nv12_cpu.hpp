#pragma once
// BGRA to NV12 on the CPU, BT.709 limited range.
//
// Input: 4 bytes per pixel (blue, green, red, ignored), rows of exactly 4 x largura bytes,
// top row first. Output: packed NV12 of the size rounded down to even numbers (W x H luma
// bytes, then H/2 rows of interleaved Cb, Cr); a last odd column or row is left out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telvix::encode {

struct TamanhoNv12 {
    std::size_t largura = 0;
    std::size_t altura = 0;
    friend bool operator==(const TamanhoNv12&, const TamanhoNv12&) = default;
};

// Converts with the fastest path the processor has. Gives the even size written, or {0, 0}
// without touching `saida` when the image is under 2 x 2 or the input is too short.
TamanhoNv12 bgra_para_nv12_cpu(std::span<const std::uint8_t> bgra, std::size_t largura,
                               std::size_t altura, std::vector<std::uint8_t>& saida);

// The implementations; every one gives exactly the bytes of the scalar formula.
enum class CaminhoNv12 { Escalar, Sse2, Avx2, Avx512 };

bool caminho_nv12_disponivel(CaminhoNv12 caminho);
CaminhoNv12 melhor_caminho_nv12();

// Same as bgra_para_nv12_cpu with a chosen path (benchmarks and tests). A path the processor
// lacks falls back to the best one it has.
TamanhoNv12 bgra_para_nv12_cpu_por(CaminhoNv12 caminho, std::span<const std::uint8_t> bgra,
                                   std::size_t largura, std::size_t altura,
                                   std::vector<std::uint8_t>& saida);

}  // namespace telvix::encode
