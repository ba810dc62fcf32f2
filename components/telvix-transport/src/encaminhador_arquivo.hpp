#pragma once
// Per-channel buffer of the "file" channel. The stack hands every message over on its own
// thread, which must never wait (waiting there would hold up every other channel); the
// frames are kept here in order and a task posts them into the file queue, waiting for room.
#include <telvix/core/fila.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace telvix::transport {

class EncaminhadorArquivo : public std::enable_shared_from_this<EncaminhadorArquivo> {
  public:
    using Bytes = std::vector<std::uint8_t>;
    EncaminhadorArquivo(Remetente<Bytes> tx, asio::any_io_executor executor,
                        std::size_t limite_bytes = LIMITE_BUFFER_ARQUIVO)
        : tx_(std::move(tx)), executor_(std::move(executor)), limite_(limite_bytes) {}

    // Never waits. False when the frame had to be dropped (buffer over its limit).
    bool entregar(Bytes quadro);
    std::size_t bytes_retidos() const;

  private:
    asio::awaitable<void> encaminhar();

    mutable std::mutex m_;
    Remetente<Bytes> tx_;
    asio::any_io_executor executor_;
    std::size_t limite_;
    std::deque<Bytes> retidos_;
    std::size_t bytes_ = 0;
    bool encaminhando_ = false;
    bool fechada_ = false;
};

}  // namespace telvix::transport
