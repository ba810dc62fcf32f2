#pragma once
#include <string>

namespace telvix::input {

// Releases, through XTest on the display `nome` (empty: DISPLAY), every key and pointer
// button the core devices report held. Best effort: a display that cannot be opened is left
// as it is.
void soltar_presos_x11(const std::string& nome);

}  // namespace telvix::input
