#pragma once
// Whether a copy of the program is open on this machine, as the system's update pass asks
// before it replaces the program. Every window copy holds a shared lock on one machine-wide
// file (arquivo_copias_abertas()) for its whole life; the pass tries an exclusive lock on it
// without waiting. The lock belongs to the file itself, not to a path, so it is seen from
// every mount namespace (a sandboxed copy, a service with a private /tmp or a read-only /usr).
#include <telvix/core/erro.hpp>

#include <filesystem>

namespace telvix::plataforma {

// Takes the shared lock on `arquivo` for the rest of the process's life: the descriptor is
// never closed and no child inherits it. The file is only opened for reading, so any user can
// hold it; the package creates it. Gives false when there is no such file (a portable copy on
// a machine without the package): nothing to hold then. An update pass holds its exclusive
// lock only for a moment: this waits up to a second for it, then gives the error text, as for
// any other failure. Calls after a successful one change nothing.
Resultado<bool> marcar_copia_aberta(const std::filesystem::path& arquivo);

// True when another process holds the lock on `arquivo` (for this process's own lock too: a
// window copy must not ask). The file and its folder are created when missing (modes 0644 and
// 0755, for the copies of every user to open). The error text when it cannot be opened or
// locked.
Resultado<bool> alguma_copia_aberta(const std::filesystem::path& arquivo);

}  // namespace telvix::plataforma
