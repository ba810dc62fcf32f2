#pragma once
// A failed operating-system or library call: the step that failed (contexto) and the cause the
// system gave (fonte). Components that classify failures by step carry this in their errors.
#include <cstdint>
#include <string>
#include <utility>

namespace telvix {

struct FonteErro {
    // The system's code; 0 when the call reported success but gave back nothing usable.
    std::int64_t codigo = 0;
    // The system's own description of the code; may be empty.
    std::string mensagem;

    // "mensagem (código)", or the code alone when the system has no text for it.
    std::string exibir() const {
        if (mensagem.empty())
            return std::to_string(codigo);
        return mensagem + " (" + std::to_string(codigo) + ")";
    }
    friend bool operator==(const FonteErro&, const FonteErro&) = default;
};

struct FalhaSistema {
    std::string contexto;
    FonteErro fonte;

    // "erro do sistema em '<contexto>': <fonte>"
    std::string exibir() const {
        return "erro do sistema em '" + contexto + "': " + fonte.exibir();
    }
    friend bool operator==(const FalhaSistema&, const FalhaSistema&) = default;
};

inline FalhaSistema falha_sistema(std::string contexto, std::int64_t codigo = 0,
                                  std::string mensagem = {}) {
    return FalhaSistema{std::move(contexto), FonteErro{codigo, std::move(mensagem)}};
}

}  // namespace telvix
