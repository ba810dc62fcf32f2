#pragma once
// Errors travel as values: a Portuguese message, optionally with the failed step
// (contexto) and the system's code appended in parentheses.
#include <expected>
#include <string>
#include <utility>

namespace telvix {

struct Erro {
    std::string mensagem;

    Erro() = default;
    explicit Erro(std::string m) : mensagem(std::move(m)) {}
    // "mensagem (código N)" as the system error convention asks.
    static Erro com_codigo(std::string m, long codigo) {
        return Erro(std::move(m) + " (" + std::to_string(codigo) + ")");
    }
    const std::string& texto() const { return mensagem; }
    friend bool operator==(const Erro&, const Erro&) = default;
};

template <class T>
using Resultado = std::expected<T, Erro>;

inline std::unexpected<Erro> falha(std::string mensagem) {
    return std::unexpected<Erro>(Erro(std::move(mensagem)));
}

}  // namespace telvix
