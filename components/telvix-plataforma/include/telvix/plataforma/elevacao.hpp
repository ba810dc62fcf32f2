#pragma once
// Elevation: "elevated" means effective uid 0; the elevated launch goes through pkexec.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvix::plataforma {

// True only when the process exists, its status can be read and its effective uid is 0.
// Never logs.
bool uid_efetivo_zero(std::uint32_t pid);

struct OpcoesLancamentoElevado {
    // pkexec to use; searched in PATH when absent.
    std::optional<std::filesystem::path> pkexec;
};

// Starts `executavel` with `argumentos` (the program path not included) elevated, without
// waiting for it and without keeping its handle, and gives its process id. Returns once the user
// accepted the authentication prompt and the program started, or with an error when pkexec is
// missing, cannot start, or the authentication was refused or failed. The display variables
// (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY), XDG_RUNTIME_DIR and TELVIX_SERVER are handed to the
// new process, which pkexec would otherwise start with a bare environment.
Resultado<std::uint32_t> iniciar_elevado(const std::filesystem::path& executavel,
                                         const std::vector<std::string>& argumentos,
                                         const OpcoesLancamentoElevado& opcoes = {});

}  // namespace telvix::plataforma
