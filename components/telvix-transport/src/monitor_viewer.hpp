#pragma once
// Turns the stack's connection states into the codes the host session reads, with two
// additions: a key frame is requested whenever the connection comes up (frames sent before
// the secure transport was ready are lost), and a viewer that went silent while the stack
// still says "connected" is reported as disconnected (and as connected again once it speaks).
#include "publicador_estado.hpp"

#include <telvix/core/relogio.hpp>
#include <telvix/transport/pilha_webrtc.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace telvix::transport {

EstadoConexaoTransporte codigo_do_estado(EstadoPar estado);

class MonitorViewer {
  public:
    MonitorViewer(std::shared_ptr<PublicadorEstado> publicador,
                  std::shared_ptr<const std::function<void()>> pedir_keyframe, Relogio& relogio,
                  Relogio::Duracao limite_silencio);

    // The viewer sent something (a data-channel message, RTCP). Any thread, never waits.
    void atividade();
    // The stack reported a new connection state. Any thread, never waits.
    void estado_pilha(EstadoPar estado);
    // Gathering ended without the relay candidate that a relay-only connection needs.
    void sem_relay();
    // Looks for silence; the watch task calls it periodically.
    void verificar();
    // Stops the watch for good.
    void encerrar();
    bool encerrado() const;

  private:
    std::shared_ptr<PublicadorEstado> publicador_;
    std::shared_ptr<const std::function<void()>> pedir_keyframe_;
    Relogio& relogio_;
    Relogio::Duracao limite_;
    std::atomic<Relogio::Duracao::rep> ultima_atividade_{0};
    mutable std::mutex m_;
    EstadoPar pilha_ = EstadoPar::Novo;
    bool silencioso_ = false;
    bool encerrado_ = false;
};

// Calls verificar() every `passo` until the monitor is gone or ended.
asio::awaitable<void> vigiar_silencio(std::weak_ptr<MonitorViewer> monitor, Relogio& relogio,
                                      Relogio::Duracao passo);

}  // namespace telvix::transport
