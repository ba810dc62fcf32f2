#pragma once
// The design's named manual-reset event ("Local\telvix-encerrar-atendimentos") and the probe
// of a named mutex. Linux: the event is a one-byte state file ("<name>.evento", '1' set, '0'
// not) in the session's named-objects folder, watched with inotify; the mutex is the lock file
// of adquirir_mutex_nomeado.
#include <telvix/core/erro.hpp>

#include <memory>
#include <string_view>

namespace telvix::plataforma {

class EventoNomeado {
  public:
    // Creates the event not set, or opens it when it exists.
    static Resultado<EventoNomeado> abrir(std::string_view nome);

    EventoNomeado(EventoNomeado&&) noexcept;
    EventoNomeado& operator=(EventoNomeado&&) noexcept;
    ~EventoNomeado();

    Resultado<void> sinalizar();
    Resultado<void> reiniciar();
    bool sinalizado() const;

    // Blocks until the event is set (true) or cancelar() is called (false). Errors when the
    // folder cannot be watched.
    Resultado<bool> esperar();
    // Any thread: ends a wait in progress (and every later one).
    void cancelar();

  private:
    struct Impl;
    explicit EventoNomeado(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// True when another owner holds the named mutex (or it cannot be probed); false when it is
// free. Owns nothing afterwards.
bool mutex_nomeado_em_uso(std::string_view nome);

}  // namespace telvix::plataforma
