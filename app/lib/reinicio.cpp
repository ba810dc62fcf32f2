/*
 * Keeps a restart request in one atomic flag, and replaces the process when told to.
 */
#include "lib/reinicio.hpp"

#include <telvix/plataforma/processo.hpp>

#include <atomic>

namespace telvix::app {

namespace {
std::atomic<bool> g_reinicio{false};
}

void pedir_reinicio_apos_sair() {
    g_reinicio.store(true);
}

bool reinicio_pedido() {
    return g_reinicio.load();
}

Resultado<void> reiniciar_programa() {
    auto exe = plataforma::caminho_programa_instalado();
    // No path found: the process stays as it is and the caller gets that error.
    if (!exe)
        return std::unexpected(exe.error());
    return plataforma::substituir_processo(*exe, plataforma::argumentos_processo());
}

}  // namespace telvix::app
