#pragma once
// BGRA to NV12 on the CPU, BT.709 limited range.
//
// Input: 4 bytes per pixel (blue, green, red, ignored), rows of exactly 4 x largura bytes,
// top row first. Output: packed NV12 of the size rounded down to even numbers (W x H luma
// bytes, then H/2 rows of interleaved Cb, Cr); a last odd column or row is left out.
#include <telvix/encode/area_imagem.hpp>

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

// The area that bgra_para_nv12_cpu_area writes for `area` of an image of this size: widened
// to whole 2x2 blocks and to 32-column boundaries (or the image's end), so that every pixel
// goes through the same code as in a whole conversion, and cut to the even size. Empty when
// nothing of `area` lies inside.
AreaImagem area_nv12(AreaImagem area, std::size_t largura, std::size_t altura);

// Converts only `area` (widened as area_nv12 says) into `saida`, which holds the NV12 of an
// image of this size: the bytes of the area come out exactly as a whole conversion writes
// them, and the rest of `saida` stays as it was. Gives the area written; empty, without
// touching `saida`, when bgra_para_nv12_cpu would refuse the image or `saida` is not of its
// NV12 size.
AreaImagem bgra_para_nv12_cpu_area(std::span<const std::uint8_t> bgra, std::size_t largura,
                                   std::size_t altura, AreaImagem area,
                                   std::span<std::uint8_t> saida,
                                   CaminhoNv12 caminho = melhor_caminho_nv12());

}  // namespace telvix::encode
