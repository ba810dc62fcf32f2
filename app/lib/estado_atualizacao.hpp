#pragma once
// EstadoAtualizacao: the answer to the automatic-update countdown, stored by the command
// responder_atualizacao_automatica and taken by the automatic-update task.
#include <telvix/core/mutex_envenenavel.hpp>

#include <optional>

namespace telvix::app {

enum class RespostaAtualizacao { Agora, Adiar };

struct EstadoAtualizacao {
    MutexEnvenenavel<std::optional<RespostaAtualizacao>> resposta;
};

}  // namespace telvix::app
