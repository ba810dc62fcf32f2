#pragma once
// Resizing of packed BGRA images (rows of exactly 4 x width bytes) for frames that are encoded
// at a smaller height than the screen's. Reduction averages the area that each output pixel
// covers, so a 1-pixel line or text stroke still darkens its output row or column at any
// ratio, where sampling two neighbours would skip it.
#include <telvix/encode/area_imagem.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telvix::encode {

class EscalaBgra {
  public:
    // Prepares the spans for one pair of sizes (every side at least 1).
    EscalaBgra(std::size_t largura_origem, std::size_t altura_origem, std::size_t largura,
               std::size_t altura);

    std::size_t largura() const { return largura_; }
    std::size_t altura() const { return altura_; }

    // Writes the resized image into `destino` (resized to 4 x largura x altura bytes). False,
    // leaving `destino` as it was, when `origem` is shorter than the source size asks.
    bool escalar(std::span<const std::uint8_t> origem, std::vector<std::uint8_t>& destino);

    // The output pixels whose source span (see Faixa) overlaps `origem`, an area of the
    // source image: those that a change inside `origem` alters. Empty when `origem` lies
    // outside the source image.
    AreaImagem area_destino(AreaImagem origem) const;

    // Recomputes only the output pixels of `area` (output coordinates) into `destino`, which
    // holds the resized image: they come out exactly as escalar writes them, and the rest of
    // `destino` stays. False, touching nothing, when `origem` is shorter than the source size
    // asks or `destino` is not of the output size.
    bool escalar_area(std::span<const std::uint8_t> origem, std::vector<std::uint8_t>& destino,
                      AreaImagem area);

    // A span of source pixels that one output pixel averages (columns or rows).
    struct Faixa {
        std::uint32_t inicio;  // first source pixel
        std::uint32_t n;       // how many, at least 1
        float inverso;         // 1 / n
    };

  private:
    void escalar_linhas(const std::uint8_t* origem, std::uint8_t* destino, std::size_t y0,
                        std::size_t y1, std::size_t x0, std::size_t x1);

    std::size_t largura_origem_, altura_origem_, largura_, altura_;
    std::vector<Faixa> colunas_, linhas_;
    std::vector<std::uint16_t> soma16_;  // column sums of the rows of one output row
    std::vector<std::uint32_t> soma32_;  // the same when the rows are too many for 16 bits
};

}  // namespace telvix::encode
