#include "desktop/shell_app.hpp"

#include "desktop/aplicacao.hpp"
#include "desktop/windows.hpp"
#include "lib/comandos.hpp"
#include "lib/comandos_inline.hpp"
#include "lib/configurar_app.hpp"
#include "lib/contexto_aplicacao.hpp"
#include "lib/pastas_dados.hpp"
#include "lib/saida_app.hpp"

#include <telvix/captura/janela_dialogo.hpp>
#include <telvix/core/log.hpp>
#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/plataforma/ativos.hpp>
#include <telvix/plataforma/shell.hpp>

#include <cstdio>

namespace telvix::app {

plataforma::ConfigShell config_shell(bool atender) {
    const auto& ctx = contexto_aplicacao();
    plataforma::ConfigShell c;
    c.nome_produto = ctx.nome_produto;
    c.versao = ctx.versao;
    c.id_aplicacao = ctx.identificador;
    c.janela.rotulo = ctx.janela.rotulo;
    c.janela.pagina = ctx.janela.pagina;
    c.janela.titulo = ctx.janela.titulo;
    c.janela.largura = ctx.janela.largura;
    c.janela.altura = ctx.janela.altura;
    c.janela.largura_minima = ctx.janela.largura_minima;
    c.janela.altura_minima = ctx.janela.altura_minima;
    c.janela.sem_moldura = !ctx.janela.decoracoes;
    c.janela.maximizada = ctx.janela.maximizada;
    c.janela.visivel = ctx.janela.visivel;
    c.recursos = [](std::string_view nome) -> Resultado<plataforma::Recurso> {
        auto conteudo = ativos::ler(nome);
        if (!conteudo)
            return std::unexpected(conteudo.error());
        return plataforma::Recurso{std::move(*conteudo), std::string(ativos::tipo_conteudo(nome))};
    };
    // The page's local storage (history, settings) lives with the main instance. The engine's
    // storage cannot be opened by two processes at once, so an extra agent window keeps its
    // storage in memory.
    if (!atender)
        c.pasta_perfil = (pasta_dados_usuario() / "webview").string();
    return c;
}

Resultado<ShellMontado> montar_shell(ContextoShell& contexto, plataforma::ConfigShell config) {
    if (contexto.atender)
        consumir_destrava_herdada();
    auto criado = plataforma::criar_shell(std::move(config));
    if (!criado)
        return std::unexpected(criado.error());
    ShellMontado m;
    // The shell and the application handle stay for the life of the process: tasks and
    // threads that still hold them after the event loop ends find an inert shell.
    m.shell = criado->release();
    m.app = new Aplicacao(*m.shell, contexto.app, contexto.desktop, contexto.atualizacao,
                          contexto.url_servidor, contexto.atender);
    m.servicos = std::make_unique<ServicosConfigurados>(*m.app);
    auto* app = m.app;
    auto* servicos = m.servicos.get();
    const bool atender = contexto.atender;
    // The desktop's sharing dialog opens over the program's window.
    captura::JANELA_PAI_DIALOGO.definir(
        [shell = m.shell] { return shell->janela_para_dialogos(); });
    m.shell->ao_invocar([app](plataforma::Invocacao& inv) { return despachar_comando(*app, inv); });
    m.shell->ao_configurar([app, servicos] { return configurar_app(*app, *servicos); });
    m.shell->ao_carregar_pagina([app](const std::string& janela, plataforma::EstadoCarga estado) {
        ao_carregar_pagina(*app, janela, estado);
    });
    m.shell->ao_pedir_fechar([app, atender](plataforma::PedidoFechar& pedido) {
        ao_evento_janela(*app, atender, pedido);
    });
    m.shell->ao_encerrar([servicos, app] {
        servicos->encerramento.parar();
        // Live sessions end as "Encerrar" ends them, and the capture stops, while the runtime
        // that carries them still runs.
        encerrar_para_sair(app->estado_app());
        // The runtime's tasks stop before the process exits: the exit tears down libraries
        // (TLS among them) that a task may still be using, such as an update check or a
        // reconnecting signalling task started by the page or by set-up.
        runtime_compartilhado().parar_tarefas();
    });
    return m;
}

int executar_shell(ContextoShell& contexto) {
    auto m = montar_shell(contexto, config_shell(contexto.atender));
    if (!m) {
        std::fprintf(stderr, "Telvix: erro ao iniciar a aplicação: %s\n",
                     m.error().texto().c_str());
        return 0;
    }
    return m->shell->executar();
}

}  // namespace telvix::app
