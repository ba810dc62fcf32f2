#pragma once
// The error of every encoder and conversion operation. The pipeline classifies failures by
// kind and by the failed step (contexto), so those step names are part of the interface.
#include <telvix/core/falha_sistema.hpp>

#include <expected>
#include <string>

namespace telvix::encode {

struct ErroEncoder {
    enum class Tipo {
        NenhumEncoder,  // no usable H.264 encoder on this machine
        SaidaInvalida,  // the encoder or its input is unusable; `detalhe` says why
        Sistema,        // a library or system call failed; see `falha`
    };
    Tipo tipo = Tipo::NenhumEncoder;
    std::string detalhe;
    FalhaSistema falha;

    static ErroEncoder nenhum_encoder() { return {}; }
    static ErroEncoder saida_invalida(std::string texto) {
        return {Tipo::SaidaInvalida, std::move(texto), {}};
    }
    static ErroEncoder sistema(std::string contexto, std::int64_t codigo = 0,
                               std::string mensagem = {}) {
        return {Tipo::Sistema, {}, falha_sistema(std::move(contexto), codigo, std::move(mensagem))};
    }

    // The failed step of a Sistema error; empty for the other kinds.
    const std::string& contexto() const { return falha.contexto; }

    std::string texto() const {
        switch (tipo) {
            case Tipo::NenhumEncoder:
                return "nenhum encoder H.264 encontrado";
            case Tipo::SaidaInvalida:
                return "saída inválida do encoder: " + detalhe;
            case Tipo::Sistema:
                return falha.exibir();
        }
        return {};
    }
    friend bool operator==(const ErroEncoder&, const ErroEncoder&) = default;
};

template <class T>
using ResultadoEncoder = std::expected<T, ErroEncoder>;

}  // namespace telvix::encode
