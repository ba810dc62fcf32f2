#pragma once
// Entry points of the update mark and the automatic-update task, as set-up calls them.
#include "desktop/aplicacao.hpp"

#include <telvix/core/runtime.hpp>

#include <optional>
#include <string>

namespace telvix::app {

// Reads the update mark at the start of the main instance; gives the target version that the
// automatic-update task must not try again yet. Never fails: every problem counts as no mark.
std::optional<std::string> verificar_marca_atualizacao();

// The automatic-update task, started detached by set-up in installed, elevated copies. Ends
// only when an installation succeeded (the application is ending then).
asio::awaitable<void> tarefa_atualizacao_automatica(Aplicacao& app,
                                                    std::optional<std::string> versao_pendente);

}  // namespace telvix::app
