#pragma once
// The shell's application context: the values of the program's shell
// configuration. Start-up builds it once, on a thread with an 8 MiB stack, before the shell
// runs; the shell reads it through contexto_aplicacao().
#include "lib/inicio.hpp"

#include <string>
#include <string_view>

namespace telvix::app {

struct ConfiguracaoJanela {
    std::string rotulo = "main";
    std::string pagina = "index.html";
    std::string titulo = "Telvix — Suporte Remoto da Orbalin";
    int largura = 900;
    int altura = 760;
    int largura_minima = 800;
    int altura_minima = 700;
    bool visivel = false;  // the page-load handler shows it
    bool maximizada = true;
    bool decoracoes = false;  // frameless
};

struct ContextoAplicacao {
    std::string nome_produto = "Telvix";
    std::string versao = std::string(VERSAO);
    std::string identificador = "com.orbalin.telvix";
    ConfiguracaoJanela janela;
    // The page's content policy is not here: index.html carries it, the one place it is set.
};

ContextoAplicacao criar_contexto_aplicacao();

// The context built at start (step 12), read by the shell. Set once, before the shell runs;
// until then (for example in tests that run the shell directly) it gives the same values
// built on the spot.
const ContextoAplicacao& contexto_aplicacao();
void definir_contexto_aplicacao(ContextoAplicacao contexto);

}  // namespace telvix::app
