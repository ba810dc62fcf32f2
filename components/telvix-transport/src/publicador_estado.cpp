/*
 * Tries the queue directly and falls back to a single delivery task when it is full. While
 * entregando_ is set, new codes overwrite pendente_ instead of overtaking the one being sent.
 */
#include "publicador_estado.hpp"

#include <telvix/core/runtime.hpp>

namespace telvix::transport {

void PublicadorEstado::publicar(EstadoConexaoTransporte codigo) {
    std::lock_guard g(m_);
    if (entregando_) {
        pendente_ = codigo;  // keeps its place behind the codes already waiting
        return;
    }
    auto r = tx_.try_send(codigo);
    if (r || r.error() == ErroEnvio::Fechada)
        return;
    pendente_ = codigo;
    entregando_ = true;
    gerar_tarefa(executor_, "telvix_transport::session",
                 [self = shared_from_this()] { return self->entregar_pendentes(); });
}

asio::awaitable<void> PublicadorEstado::entregar_pendentes() {
    for (;;) {
        EstadoConexaoTransporte codigo;
        Remetente<EstadoConexaoTransporte> tx;
        {
            std::lock_guard g(m_);
            // The empty check and the clearing of entregando_ share one lock, so a code published
            // meanwhile is either seen here or starts a new task.
            if (!pendente_) {
                entregando_ = false;
                co_return;
            }
            codigo = *pendente_;
            pendente_.reset();
            // Sending from a copy lets the wait happen without the mutex.
            tx = tx_;
        }
        if (!co_await tx.send(codigo)) {
            std::lock_guard g(m_);
            pendente_.reset();
            entregando_ = false;
            co_return;
        }
    }
}

}  // namespace telvix::transport
