/*
 * Gathers start-up settings from the environment, the installation mark and the command line. Only
 * consumir_destrava changes anything: it moves a value out of the environment into SENHA_INICIAL.
 */
#include "lib/inicio.hpp"

#include "lib/opcoes.hpp"

#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/instalacao.hpp>
#include <telvix/plataforma/processo.hpp>

namespace telvix::app {

std::string url_servidor() {
    auto v = plataforma::ler_variavel_ambiente("TELVIX_SERVER");
    if (v.tem_valor())
        return v.valor;
    return std::string(URL_SERVIDOR_PADRAO);
}

ModoInstalado ler_modo_instalado() {
    ModoInstalado m;
    m.instalado = plataforma::valor_installed_presente();
    m.iniciar_oculto = tem_opcao("--background", plataforma::argumentos_processo());
    return m;
}

void consumir_destrava() {
    auto v = plataforma::ler_variavel_ambiente("TELVIX_DESTRAVA");
    if (!v.tem_valor())
        return;
    // Precedes the length check, so that even a discarded value is gone before this process starts
    // children that would inherit its environment.
    plataforma::remover_variavel_ambiente("TELVIX_DESTRAVA");
    if (v.valor.empty() || v.valor.size() > TAMANHO_MAXIMO_DESTRAVA)
        return;
    SENHA_INICIAL.executar([&](std::optional<std::string>& s) { s = std::move(v.valor); });
}

}  // namespace telvix::app
