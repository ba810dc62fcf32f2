#pragma once
// Where receive tasks run: each on a thread of its own, never on the runtime's blocking
// threads, so a disk that stops answering holds only its own transfer while sessions start,
// monitors are listed and switched, the clipboard is written and dialogs open. How many
// threads a stuck disk may keep at once is bounded: beyond that a new transfer is refused.
// Threads are never joined: a session that ends, and the program's exit, leave a stuck write
// behind.
#include "transferencia/recepcao.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace telvix::app {

// Receive threads that may be stuck on the disk at once.
inline constexpr std::size_t LIMITE_RECEPCOES_PRESAS = 4;
// A step of a receive task (a write, a flush, the preparation) that lasts longer than this
// is stuck; so is, at once, the step of a transfer its session gave up on.
inline constexpr std::chrono::seconds LIMIAR_RECEPCAO_PRESA{10};

class LinhasRecepcao {
  public:
    explicit LinhasRecepcao(std::size_t limite = LIMITE_RECEPCOES_PRESAS);

    // Runs `tarefa` on a new thread, its progress seen through `andamento`. False, with
    // nothing run, while `limite` receive threads are stuck on the disk, or when no thread can
    // be started.
    bool iniciar(std::shared_ptr<AndamentoRecepcao> andamento, std::function<void()> tarefa);

    // Receive threads running, and how many of them are stuck on the disk now.
    std::size_t vivas() const;
    std::size_t presas() const;

  private:
    struct Estado;
    std::shared_ptr<Estado> e_;
};

// The process's receive threads.
LinhasRecepcao& linhas_recepcao();

}  // namespace telvix::app
