#pragma once
// Starting the program with the user's session: either managed by the installation (and then
// not changeable here) or switched by the program itself through a per-user entry that starts
// the executable with --background.
#include <telvix/core/erro.hpp>

namespace telvix::app {

// True when the installation manages start-up.
bool autostart_gerenciado();

// True when start-up is on by either mechanism.
bool autostart_ativo();

// Switches the program's own start-up entry on or off. Gives the state afterwards, as
// autostart_ativo() reports it, or the reason in Portuguese. Switching off when already off
// succeeds.
Resultado<bool> definir_autostart(bool ativo);

}  // namespace telvix::app
