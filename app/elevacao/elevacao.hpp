#pragma once
// Elevation as start-up and set-up use it.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace telvix::app {

inline constexpr std::string_view ERRO_ELEVACAO_RECUSADA =
    "elevação recusada na autenticação de administrador";

// Whether that process runs elevated (here: effective uid 0). False on any failure; never
// logs.
bool processo_elevado(std::uint32_t pid);

// Starts the program's own executable again, elevated, with the current arguments except the
// first (the program path), without waiting for it. Errors: "elevação recusada na autenticação de
// administrador" when the launch is refused or fails (pkexec missing included); the system's error
// text when the executable's own path cannot be determined.
Resultado<void> relancar_elevado();

// One argument quoted for the Windows command line (CommandLineToArgvW rules): wrapped in
// double quotes when empty or holding a space, tab or double quote; a double quote is escaped with
// a backslash, and the backslashes right before a double quote (or before the closing quote) are
// doubled.
std::string citar_argumento_windows(std::string_view argumento);

}  // namespace telvix::app
