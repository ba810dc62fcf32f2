#pragma once
// EstadoAtualizacao: the answer to the automatic-update countdown, stored by the command
// responder_atualizacao_automatica and taken by the automatic-update task; and whether an
// installation is running, so that the page's and the task's installations never overlap.
#include <telvix/core/mutex_envenenavel.hpp>

#include <atomic>
#include <optional>

namespace telvix::app {

enum class RespostaAtualizacao { Agora, Adiar };

struct EstadoAtualizacao {
    MutexEnvenenavel<std::optional<RespostaAtualizacao>> resposta;
    std::atomic<bool> instalando{false};
};

}  // namespace telvix::app
