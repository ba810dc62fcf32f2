/*
 * Joins the system's base folders with the product's folder name, falling back to another base
 * when the system gives none.
 */
#include "lib/pastas_dados.hpp"

#include <telvix/plataforma/pastas.hpp>

namespace telvix::app {

namespace fs = std::filesystem;
namespace pl = telvix::plataforma;

fs::path pasta_dados_usuario() {
    return pl::pasta_dados_locais().value_or(pl::pasta_temporaria()) / pl::nome_pasta_produto();
}

fs::path pasta_dados_maquina() {
    if (auto base = pl::pasta_dados_compartilhados())
        return *base / pl::nome_pasta_produto();
    // pasta_dados_usuario() already ends in the product's name; the second one keeps machine data
    // apart from the user's own files.
    return pasta_dados_usuario() / pl::nome_pasta_produto();
}

fs::path caminho_teto_rede() {
    auto base = pl::pasta_dados_compartilhados().value_or(pl::pasta_temporaria());
    return base / pl::nome_pasta_produto() / "rede-teto.txt";
}

}  // namespace telvix::app
