#include "desktop/shell_app.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/ativos.hpp>
#include <telvix/plataforma/shell.hpp>

#include <cstdio>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::desktop::windows";

plataforma::ConfigShell config_shell() {
    plataforma::ConfigShell c;
    c.nome_produto = "Telvix";
    c.versao = TELVIX_VERSAO;
    c.id_aplicacao = "com.orbalin.telvix";
    c.janela.rotulo = "main";
    c.janela.pagina = "index.html";
    c.janela.titulo = "Telvix — Suporte Remoto da Orbalin";
    c.janela.largura = 900;
    c.janela.altura = 760;
    c.janela.largura_minima = 800;
    c.janela.altura_minima = 700;
    c.janela.sem_moldura = true;
    c.janela.maximizada = true;
    c.janela.visivel = false;
    c.recursos = [](std::string_view nome) -> Resultado<plataforma::Recurso> {
        auto conteudo = ativos::ler(nome);
        if (!conteudo)
            return std::unexpected(conteudo.error());
        return plataforma::Recurso{std::move(*conteudo), std::string(ativos::tipo_conteudo(nome))};
    };
    return c;
}

}  // namespace

int executar_shell(ContextoShell&) {
    auto shell = plataforma::criar_shell(config_shell());
    if (!shell) {
        std::fprintf(stderr, "Telvix: erro ao iniciar a aplicação: %s\n",
                     shell.error().texto().c_str());
        return 0;
    }
    auto& s = **shell;
    s.ao_carregar_pagina([&s](const std::string& janela, plataforma::EstadoCarga estado) {
        if (estado != plataforma::EstadoCarga::Concluida)
            return;
        auto j = s.janela(janela);
        j->mostrar();
        j->desminimizar();
        j->focar();
    });
    log::info(ALVO, "shell pronto; abrindo a janela principal");
    return s.executar();
}

}  // namespace telvix::app
