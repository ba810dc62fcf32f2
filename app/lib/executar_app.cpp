#include "lib/executar_app.hpp"

#include "atualizacao_automatica/atualizacao_sistema.hpp"
#include "desktop/shell_app.hpp"
#include "elevacao/ajudante_input.hpp"
#include "lib/contexto_aplicacao.hpp"
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"
#include "lib/inicio.hpp"
#include "lib/log_app.hpp"
#include "lib/opcoes.hpp"
#include "lib/reinicio.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/caixa_mensagem.hpp>
#include <telvix/plataforma/copias_abertas.hpp>
#include <telvix/plataforma/mutex_nomeado.hpp>
#include <telvix/plataforma/pastas.hpp>
#include <telvix/plataforma/processo.hpp>
#include <telvix/plataforma/thread_pilha.hpp>
#include <telvix/plataforma/versao_sistema.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>

namespace telvix::app {

namespace {
constexpr const char* ALVO = "telvix_app_lib";
}

void executar_modo_ajudante(std::string nome_pipe, std::optional<std::uint32_t> host_pid) {
    std::optional<boost::asio::io_context> io;
    try {
        io.emplace(1);
    } catch (...) {
        return;  // runtime not buildable: silent return
    }
    std::exception_ptr escapou;
    boost::asio::co_spawn(*io, laco_ajudante_input(std::move(nome_pipe), host_pid),
                          [&](std::exception_ptr e) { escapou = e; });
    io->run();
    if (escapou)
        std::rethrow_exception(escapou);  // a panic of the helper: leaves the run
}

int executar_app() {
    const auto& argumentos = plataforma::argumentos_processo();
    if (tem_opcao("--version", argumentos)) {
        std::printf("Telvix %.*s\n", static_cast<int>(VERSAO.size()), VERSAO.data());
        return 0;
    }

    // 1. Helper mode.
    if (auto pipe = valor_da_opcao("--input-helper")) {
        auto valor_pid = valor_da_opcao("--host-pid");
        auto host_pid = interpretar_host_pid(valor_pid ? std::optional<std::string_view>(*valor_pid)
                                                       : std::nullopt);
        executar_modo_ajudante(std::move(*pipe), host_pid);
        return 0;
    }

    // The system timer's update pass: no window, no log file, no mutex.
    if (tem_opcao("--atualizar-sistema", argumentos))
        return executar_atualizacao_sistema();

    // 2. Version gate: a failing query is not a failure.
    if (auto v = plataforma::consultar_versao_sistema(); v && v->abaixo_do_minimo) {
        plataforma::mostrar_caixa_mensagem("Telvix", TEXTO_WINDOWS_ANTIGO,
                                           plataforma::IconeCaixa::Erro);
        return 0;
    }

    // 3-4. Log, panic hook and the start line.
    const auto pid = plataforma::id_processo();
    const auto caminho_log = iniciar_log();
    log::info(ALVO, "Telvix iniciando (log em " + caminho_log.string() + ")",
              {log::campo("pid", pid), log::campo("versao", VERSAO)});

    // 5-6. Configuration.
    const std::string url = url_servidor();
    const bool atender = tem_opcao_atender();

    if (atender) {
        // 7. Extra agent window: no relaunch, no main mutex (it takes a window slot later).
        consumir_destrava();
    } else {
        // 8. A portable copy does not relaunch itself elevated: the input lock needs no
        // elevation here, and the input helper asks for it on demand, for that session only.
        // 9.
        consumir_destrava();
        // 10. Single instance.
        if (!plataforma::adquirir_mutex_nomeado(MUTEX_PRINCIPAL)) {
            plataforma::mostrar_caixa_mensagem("Telvix", TEXTO_JA_ABERTO,
                                               plataforma::IconeCaixa::Informacao);
            return 0;
        }
    }

    // Counted as an open copy by the system's update pass for as long as this process runs.
    if (auto marca = plataforma::marcar_copia_aberta(plataforma::arquivo_copias_abertas()); !marca)
        log::warn(ALVO, "a atualização do sistema não verá esta cópia aberta",
                  {log::campo("erro", marca.error().texto())});

    // 11. Managed state, created once and kept until the process ends (worker threads may
    // still reach it while the process exits, so it is never destroyed).
    auto* estado_app = new EstadoApp();
    const ModoInstalado modo_desktop = ler_modo_instalado();
    auto* estado_desktop = new EstadoDesktop(modo_desktop.instalado, modo_desktop.iniciar_oculto);
    auto* estado_atualizacao = new EstadoAtualizacao();

    // 12. Application context, on a thread with an 8 MiB stack.
    auto fim = plataforma::executar_em_thread_e_esperar("contexto-app", PILHA_THREAD_CONTEXTO, [] {
        definir_contexto_aplicacao(criar_contexto_aplicacao());
    });
    if (fim != plataforma::FimThread::Concluida)
        return 101;

    // 13-14. Build the shell and run its event loop on this (the main) thread.
    ContextoShell contexto{url, atender, *estado_app, *estado_desktop, *estado_atualizacao};
    const int codigo = executar_shell(contexto);
    // An installed update ended the loop: the new version takes this process's place.
    if (reinicio_pedido()) {
        log::info(ALVO, "reiniciando na versão instalada");
        auto r = reiniciar_programa();
        log::warn(ALVO, "não foi possível reiniciar na versão instalada",
                  {log::campo("erro", r ? std::string() : r.error().texto())});
    }
    return codigo;
}

int principal(int argc, char** argv) {
    plataforma::registrar_argumentos(argc, argv);
    return executar_protegido("executar_app", [] { return executar_app(); });
}

}  // namespace telvix::app
