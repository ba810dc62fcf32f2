#pragma once
// The command with which the person allows control after sharing the screen with it left off
// at the desktop's own dialog (a Wayland desktop asks the person there).
#include "lib/comandos.hpp"

namespace telvix::app {

// Asks the desktop again, for a session with input; the desktop shows the person its dialog.
// Resolves true once control is allowed (every running session tells its agent), or rejects
// with what happened: the person refused, or left control off again.
asio::awaitable<RespostaComando> comando_permitir_controle_remoto(ChamadaComando chamada);

}  // namespace telvix::app
