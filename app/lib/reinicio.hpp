#pragma once
// Starting again on a newly installed version: an installed update asks for it before it ends
// the event loop, and start-up then replaces the process with the program's installed file.
#include <telvix/core/erro.hpp>

namespace telvix::app {

// Set once; never cleared.
void pedir_reinicio_apos_sair();
bool reinicio_pedido();

// Replaces this process with the program at the path it was started from (now the new
// version's file) and the same arguments. Returns only on failure.
Resultado<void> reiniciar_programa();

}  // namespace telvix::app
