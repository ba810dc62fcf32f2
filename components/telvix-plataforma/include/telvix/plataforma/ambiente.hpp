#pragma once
// The process environment. Reads tell an absent variable from one whose value is not valid
// Unicode text (here: not valid UTF-8) and from a value. Safe to call from any thread (the
// functions below serialise among themselves; code that calls getenv directly does not).
#include <telvix/core/utf8.hpp>

#include <string>
#include <string_view>

namespace telvix::plataforma {

struct LeituraAmbiente {
    enum class Estado { Ausente, Invalida, Valor };
    Estado estado = Estado::Ausente;
    std::string valor;  // only for Estado::Valor (may be empty)

    bool tem_valor() const { return estado == Estado::Valor; }
};

LeituraAmbiente ler_variavel_ambiente(std::string_view nome);

// Removes the variable, so that no process started later inherits it.
void remover_variavel_ambiente(std::string_view nome);

// Sets (replaces) the variable. False when the name is not acceptable.
bool definir_variavel_ambiente(std::string_view nome, std::string_view valor);

// Strict UTF-8 (the core's check): no overlong forms, no surrogates, nothing above U+10FFFF.
using telvix::utf8_valido;

}  // namespace telvix::plataforma
