#pragma once
// The webview shell as the application sees it: built once by start-up, runs the UI event
// loop on the main thread.
#include <telvix/core/erro.hpp>
#include <telvix/plataforma/shell.hpp>

#include <memory>
#include <string>

namespace telvix::app {

struct EstadoApp;
struct EstadoDesktop;
struct EstadoAtualizacao;
class Aplicacao;
struct ServicosConfigurados;

struct ContextoShell {
    std::string url_servidor;
    bool atender = false;
    EstadoApp& app;
    EstadoDesktop& desktop;
    EstadoAtualizacao& atualizacao;
};

// The shell's configuration for this process: the application context's window and the
// embedded page.
plataforma::ConfigShell config_shell(bool atender);

// The shell with its handlers registered (commands, set-up, page load, close, tear-down),
// ready to run.
struct ShellMontado {
    plataforma::Shell* shell = nullptr;  // kept for the life of the process
    Aplicacao* app = nullptr;            // likewise
    std::unique_ptr<ServicosConfigurados> servicos;
};
Resultado<ShellMontado> montar_shell(ContextoShell& contexto, plataforma::ConfigShell config);

// Builds the shell application (window, handlers) and runs its event loop on the calling
// thread. Gives the process exit code. When the application cannot be built it writes
// "Telvix: erro ao iniciar a aplicação: {}" to standard error and gives 0.
int executar_shell(ContextoShell& contexto);

}  // namespace telvix::app
