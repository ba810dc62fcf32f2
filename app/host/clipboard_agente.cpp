/*
 * Turns each clipboard message into a queued write and reports how it went. The first write queued
 * while no writer is running starts one on a blocking thread, and that writer goes on until the
 * queue is empty. The mutex guards the queue and the writing flag, which both sides use. Results
 * come back through a callback, either as work for the session's loop or through a one-slot queue
 * that the paste awaits.
 */
#include "host/clipboard_agente.hpp"

#include <telvix/core/fila.hpp>

namespace telvix::app {

std::array<input_proto::MensagemInput, 4> sequencia_colar() {
    constexpr std::uint16_t CTRL = 0x1D;
    constexpr std::uint16_t V = 0x2F;
    return {input_proto::Key{CTRL, true, false}, input_proto::Key{V, true, false},
            input_proto::Key{V, false, false}, input_proto::Key{CTRL, false, false}};
}

ClipboardAgente::ClipboardAgente(AmbienteClipboardAgente ambiente) : amb_(std::move(ambiente)) {}

void ClipboardAgente::relatar(std::size_t tamanho, bool colar, bool gravou) {
    if (amb_.telemetria)
        amb_.telemetria("clip_recebido",
                        {{"tamanho", tamanho}, {"colar", colar}, {"gravou", gravou}});
}

asio::awaitable<void> ClipboardAgente::tratar_clip(const MensagemControle::Clip& clip) {
    const std::size_t tamanho = clip.texto.size();
    // Empty text leaves the clipboard as it is and pastes nothing; it is reported as not written.
    if (clip.texto.empty()) {
        relatar(0, clip.colar, false);
        co_return;
    }
    if (!clip.colar) {
        // A weak reference, so a report still waiting in the queue does not keep this object
        // alive.
        std::weak_ptr<ClipboardAgente> fraco = weak_from_this();
        auto conclusoes = amb_.conclusoes;
        enfileirar({clip.texto, [fraco, conclusoes, tamanho](bool gravou) mutable {
                        // Reported from the session's loop, like every other outcome.
                        ConclusaoSessao c = [fraco, tamanho, gravou]() -> asio::awaitable<void> {
                            if (auto eu = fraco.lock())
                                eu->relatar(tamanho, false, gravou);
                            co_return;
                        };
                        (void)conclusoes.try_send(std::move(c));
                    }});
        co_return;
    }
    auto [tx, rx] = criar_fila<bool>(1);
    enfileirar({clip.texto, [tx](bool gravou) mutable { (void)tx.try_send(gravou); }});
    // Leaves the callback with the last sender: if it is destroyed without running, the wait below
    // ends instead of hanging.
    tx = {};
    // No answer (the write could not run) counts as a failed write.
    const bool gravou = (co_await rx.recv()).value_or(false);
    relatar(tamanho, true, gravou);
    // After a failed write Ctrl+V would paste whatever the clipboard held before.
    if (gravou && amb_.colar)
        co_await amb_.colar();
}

void ClipboardAgente::enfileirar(Escrita escrita) {
    {
        std::lock_guard g(m_);
        pendentes_.push_back(std::move(escrita));
        if (escrevendo_)
            return;  // the running writer takes it after the ones before it
        escrevendo_ = true;
    }
    auto eu = shared_from_this();
    amb_.bloqueante("aplicar_clipboard_remoto", [eu] { eu->escrever_pendentes(); });
}

void ClipboardAgente::escrever_pendentes() {
    for (;;) {
        Escrita escrita;
        {
            std::lock_guard g(m_);
            // Finding the queue empty and clearing the flag share one lock, so a write arriving at
            // that moment is either seen here or starts a new writer.
            if (pendentes_.empty()) {
                escrevendo_ = false;
                return;
            }
            escrita = std::move(pendentes_.front());
            pendentes_.pop_front();
        }
        bool gravou = false;
        try {
            // Runs outside the lock, so a slow clipboard does not hold up whoever is queueing.
            gravou = amb_.gravar && amb_.gravar(escrita.texto);
        } catch (...) {
            gravou = false;  // a failed write never stops the ones after it
        }
        if (escrita.feito)
            escrita.feito(gravou);
    }
}

}  // namespace telvix::app
