#pragma once
// The frame size every encoder takes: even, at least 2 x 2.
#include <telvix/encode/encoder.hpp>

namespace telvix::encode {

inline ResultadoEncoder<void> conferir_tamanho_quadro(const ConfigEncoder& config) {
    if (config.largura < 2 || config.altura < 2 || config.largura % 2 || config.altura % 2)
        return std::unexpected(ErroEncoder::saida_invalida("tamanho de quadro inválido"));
    return {};
}

}  // namespace telvix::encode
