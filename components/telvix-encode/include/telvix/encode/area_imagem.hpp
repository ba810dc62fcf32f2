#pragma once
// A rectangle of an image, in pixels: columns [x, x + largura) and rows [y, y + altura).
#include <cstddef>

namespace telvix::encode {

struct AreaImagem {
    std::size_t x = 0, y = 0;
    std::size_t largura = 0, altura = 0;

    bool vazia() const { return largura == 0 || altura == 0; }
    std::size_t direita() const { return x + largura; }
    std::size_t base() const { return y + altura; }
    friend bool operator==(const AreaImagem&, const AreaImagem&) = default;
};

}  // namespace telvix::encode
