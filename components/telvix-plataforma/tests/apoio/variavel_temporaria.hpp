/*
 * The constructor reads the old value before changing the variable; the destructor puts it back,
 * or removes the variable when no value was kept. Objects for the same name may be nested, as long
 * as they are destroyed in reverse order.
 */
#pragma once
// Sets (or removes) an environment variable for the life of the object, then restores it.
#include <telvix/plataforma/ambiente.hpp>

#include <optional>
#include <string>

namespace telvix::teste {

class VariavelTemporaria {
  public:
    VariavelTemporaria(std::string nome, std::optional<std::string> valor)
        : nome_(std::move(nome)) {
        auto antes = plataforma::ler_variavel_ambiente(nome_);
        if (antes.tem_valor())
            antigo_ = antes.valor;
        if (valor)
            plataforma::definir_variavel_ambiente(nome_, *valor);
        else
            plataforma::remover_variavel_ambiente(nome_);
    }
    ~VariavelTemporaria() {
        if (antigo_)
            plataforma::definir_variavel_ambiente(nome_, *antigo_);
        else
            plataforma::remover_variavel_ambiente(nome_);
    }
    // A copy would restore the variable a second time, at its own end.
    VariavelTemporaria(const VariavelTemporaria&) = delete;
    VariavelTemporaria& operator=(const VariavelTemporaria&) = delete;

  private:
    std::string nome_;
    std::optional<std::string> antigo_;
};

}  // namespace telvix::teste
