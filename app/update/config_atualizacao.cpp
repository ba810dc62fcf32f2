/*
 * Builds the update settings from the defaults and two environment variables.
 */
#include "update/config_atualizacao.hpp"

#include <telvix/plataforma/ambiente.hpp>

namespace telvix::app {

ConfigAtualizacao config_atualizacao() {
    ConfigAtualizacao c;
    auto host = plataforma::ler_variavel_ambiente("TELVIX_UPDATE_HOST");
    if (host.tem_valor() && !host.valor.empty() &&
        host.valor.find_first_of("/?#@ \t\r\n") == std::string::npos)
        c.host = host.valor;
    auto chave = plataforma::ler_variavel_ambiente("TELVIX_UPDATE_CHAVE");
    if (chave.tem_valor() && !chave.valor.empty())
        c.chave_publica = chave.valor;
    return c;
}

}  // namespace telvix::app
