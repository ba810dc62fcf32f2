#pragma once
// The machine's name as the system knows it.
#include <optional>
#include <string>

namespace telvix::plataforma {

// None when the system cannot tell it, or its name is not valid UTF-8.
std::optional<std::string> nome_maquina();

}  // namespace telvix::plataforma
