#pragma once
// Posts connection-state codes without ever waiting. When the state queue is full, the code
// is kept in a latest-state cell and delivered by a task as soon as the host session makes
// room, so the last state is never lost behind a flood (codes in between may merge).
#include <telvix/core/fila.hpp>
#include <telvix/transport/eventos.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>

namespace telvix::transport {

class PublicadorEstado : public std::enable_shared_from_this<PublicadorEstado> {
  public:
    PublicadorEstado(Remetente<EstadoConexaoTransporte> tx, asio::any_io_executor executor)
        : tx_(std::move(tx)), executor_(std::move(executor)) {}

    // Safe from any thread; never waits.
    void publicar(EstadoConexaoTransporte codigo);

  private:
    asio::awaitable<void> entregar_pendentes();

    std::mutex m_;
    Remetente<EstadoConexaoTransporte> tx_;
    asio::any_io_executor executor_;
    std::optional<EstadoConexaoTransporte> pendente_;
    bool entregando_ = false;
};

}  // namespace telvix::transport
