/*
 * Chooses the size of a screen copy: the source's own, or a smaller requested height with the
 * width in proportion, both made even.
 */
#include <telvix/captura/captura_gdi.hpp>

#include <algorithm>

namespace telvix::captura {

namespace {

std::int32_t par_minimo_2(std::int32_t v) {
    // Without this floor, 1 would round down to 0.
    if (v < 3)
        v = 2;
    return v & ~std::int32_t{1};
}

}  // namespace

TamanhoTela tamanho_copia_gdi(TamanhoTela origem, std::int32_t altura_pedida) {
    origem.largura = std::max(origem.largura, 1);
    origem.altura = std::max(origem.altura, 1);
    if (altura_pedida <= 0 || altura_pedida >= origem.altura)
        return origem;
    const std::int32_t altura = par_minimo_2(altura_pedida);
    // Multiplied in 64 bits, as the product can exceed 32.
    const auto largura =
        static_cast<std::int32_t>(std::int64_t{origem.largura} * altura / origem.altura);
    return {par_minimo_2(largura), altura};
}

}  // namespace telvix::captura
