#pragma once
// A rectangle of an image, in pixels: columns [x, x + largura) and rows [y, y + altura).
#include <algorithm>
#include <cstddef>

namespace telvix::encode {

struct AreaImagem {
    std::size_t x = 0, y = 0;
    std::size_t largura = 0, altura = 0;

    bool vazia() const { return largura == 0 || altura == 0; }
    std::size_t direita() const { return x + largura; }
    std::size_t base() const { return y + altura; }
    // The part of this area inside an image of `largura_imagem` x `altura_imagem`; empty
    // ({}) when none is.
    AreaImagem recortada(std::size_t largura_imagem, std::size_t altura_imagem) const {
        const std::size_t x1 = std::min(direita(), largura_imagem);
        const std::size_t y1 = std::min(base(), altura_imagem);
        if (vazia() || x >= x1 || y >= y1)
            return {};
        return {x, y, x1 - x, y1 - y};
    }
    friend bool operator==(const AreaImagem&, const AreaImagem&) = default;
};

}  // namespace telvix::encode
