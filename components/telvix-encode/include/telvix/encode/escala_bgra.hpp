#pragma once
// Resizing of packed BGRA images (rows of exactly 4 x width bytes), bilinear, for frames that
// are encoded at a smaller height than the screen's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telvix::encode {

class EscalaBgra {
  public:
    // Prepares the sampling positions for one pair of sizes (every side at least 1).
    EscalaBgra(std::size_t largura_origem, std::size_t altura_origem, std::size_t largura,
               std::size_t altura);

    std::size_t largura() const { return largura_; }
    std::size_t altura() const { return altura_; }

    // Writes the resized image into `destino` (resized to 4 x largura x altura bytes). False,
    // leaving `destino` as it was, when `origem` is shorter than the source size asks.
    bool escalar(std::span<const std::uint8_t> origem, std::vector<std::uint8_t>& destino);

  private:
    struct Amostra {
        std::uint32_t indice;  // first source column or row
        std::uint32_t peso;    // weight of the next one, 0..128
    };
    std::size_t largura_origem_, altura_origem_, largura_, altura_;
    std::vector<Amostra> colunas_, linhas_;
    std::vector<std::int16_t> linha_mista_;
};

}  // namespace telvix::encode
