/*
 * Moves file frames from the stack's thread to the file queue in arrival order. A frame goes
 * straight to the queue while nothing waits; otherwise it joins a byte-limited backlog drained by
 * a single coroutine. One mutex guards the backlog, its byte count and both flags, and is released
 * before the coroutine waits.
 */
#include "encaminhador_arquivo.hpp"

#include <telvix/core/runtime.hpp>

#include <telvix/core/log.hpp>

namespace telvix::transport {

bool EncaminhadorArquivo::entregar(Bytes quadro) {
    std::lock_guard g(m_);
    if (fechada_)
        return true;  // the host session is gone: dropped silently
    // Both tests are needed: while the task awaits room for a frame it has popped, the backlog can
    // be empty, and a direct post would overtake that frame.
    if (!encaminhando_ && retidos_.empty()) {
        auto r = tx_.try_send(std::move(quadro));
        if (r)
            return true;
        if (r.error() == ErroEnvio::Fechada) {
            fechada_ = true;
            return true;
        }
        // try_send only consumes the value on success: `quadro` is still ours.
    }
    // The limit is inclusive: 64 held frames of 524,288 bytes fill the 32 MiB exactly, and one
    // more byte is refused.
    if (bytes_ + quadro.size() > limite_) {
        log::warn("telvix_transport::session",
                  "buffer do canal de arquivo cheio; mensagem descartada",
                  {log::campo("bytes", quadro.size()), log::campo("retidos", bytes_)});
        return false;
    }
    bytes_ += quadro.size();
    retidos_.push_back(std::move(quadro));
    if (!encaminhando_) {
        encaminhando_ = true;
        gerar_tarefa(executor_, "telvix_transport::session",
                     [self = shared_from_this()] { return self->encaminhar(); });
    }
    return true;
}

std::size_t EncaminhadorArquivo::bytes_retidos() const {
    std::lock_guard g(m_);
    return bytes_;
}

asio::awaitable<void> EncaminhadorArquivo::encaminhar() {
    for (;;) {
        Bytes quadro;
        Remetente<Bytes> tx;
        {
            std::lock_guard g(m_);
            if (retidos_.empty()) {
                encaminhando_ = false;
                co_return;
            }
            quadro = std::move(retidos_.front());
            retidos_.pop_front();
            bytes_ -= quadro.size();
            tx = tx_;
        }
        // A failed send is taken as a closed queue: the backlog is freed and later frames are
        // ignored.
        if (!co_await tx.send(std::move(quadro))) {
            std::lock_guard g(m_);
            fechada_ = true;
            retidos_.clear();
            bytes_ = 0;
            encaminhando_ = false;
            co_return;
        }
    }
}

}  // namespace telvix::transport
