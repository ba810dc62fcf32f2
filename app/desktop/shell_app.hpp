#pragma once
// The webview shell as the application sees it: built once by start-up, runs the UI event
// loop on the main thread.
#include <string>

namespace telvix::app {

struct EstadoApp;
struct EstadoDesktop;
struct EstadoAtualizacao;

struct ContextoShell {
    std::string url_servidor;
    bool atender = false;
    EstadoApp& app;
    EstadoDesktop& desktop;
    EstadoAtualizacao& atualizacao;
};

// Builds the shell application (window, handlers) and runs its event loop on the calling
// thread. Gives the process exit code. When the application cannot be built it writes
// "Telvix: erro ao iniciar a aplicação: {}" to standard error and gives 0.
int executar_shell(ContextoShell& contexto);

}  // namespace telvix::app
