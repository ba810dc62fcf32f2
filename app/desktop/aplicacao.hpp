#pragma once
// The application handle: how handlers, commands, threads and tasks reach the shell and the
// three managed states of this process, from any thread. executar_shell creates the one
// handle of the process before the window exists; it stays valid until the process ends.
#include <telvix/plataforma/shell.hpp>

#include <string>

namespace telvix::app {

struct EstadoApp;
struct EstadoDesktop;
struct EstadoAtualizacao;

class Aplicacao {
  public:
    Aplicacao(plataforma::Shell& shell, EstadoApp& app, EstadoDesktop& desktop,
              EstadoAtualizacao& atualizacao, std::string url_servidor, bool atender)
        : shell_(shell),
          app_(app),
          desktop_(desktop),
          atualizacao_(atualizacao),
          url_servidor_(std::move(url_servidor)),
          atender_(atender) {}
    Aplicacao(const Aplicacao&) = delete;
    Aplicacao& operator=(const Aplicacao&) = delete;

    plataforma::Shell& shell() const { return shell_; }
    EstadoApp& estado_app() const { return app_; }
    EstadoDesktop& estado_desktop() const { return desktop_; }
    EstadoAtualizacao& estado_atualizacao() const { return atualizacao_; }
    // The signalling server's base URL as start-up determined it (may be empty).
    const std::string& url_servidor() const { return url_servidor_; }
    // True in an extra agent window (a process started with --atender).
    bool atender() const { return atender_; }

  private:
    plataforma::Shell& shell_;
    EstadoApp& app_;
    EstadoDesktop& desktop_;
    EstadoAtualizacao& atualizacao_;
    std::string url_servidor_;
    bool atender_;
};

}  // namespace telvix::app
