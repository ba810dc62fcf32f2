#pragma once
// Resizing of packed BGRA images (rows of exactly 4 x width bytes) for frames that are encoded
// at a smaller height than the screen's. Reduction averages the area that each output pixel
// covers, so a 1-pixel line or text stroke still darkens its output row or column at any
// ratio, where sampling two neighbours would skip it.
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

    // A span of source pixels that one output pixel averages (columns or rows).
    struct Faixa {
        std::uint32_t inicio;  // first source pixel
        std::uint32_t n;       // how many, at least 1
        float inverso;         // 1 / n
    };

  private:
    std::size_t largura_origem_, altura_origem_, largura_, altura_;
    std::vector<Faixa> colunas_, linhas_;
    std::vector<std::uint16_t> soma16_;  // column sums of the rows of one output row
    std::vector<std::uint32_t> soma32_;  // the same when the rows are too many for 16 bits
};

}  // namespace telvix::encode
