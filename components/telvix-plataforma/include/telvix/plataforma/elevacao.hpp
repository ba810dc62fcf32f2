#pragma once
// Elevation: "elevated" means effective uid 0; the elevated launch goes through pkexec.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::plataforma {

// True only when the process exists, its status can be read and its effective uid is 0.
// Never logs.
bool uid_efetivo_zero(std::uint32_t pid);

// The installed program and the polkit actions that its package installs: one for the
// elevated helper (its message in the product's language; it keeps the display's variables)
// and one for the tool that installs updates.
inline constexpr std::string_view CAMINHO_PROGRAMA_INSTALADO = "/usr/bin/telvix";
inline constexpr std::string_view ARQUIVO_POLITICA_POLKIT =
    "/usr/share/polkit-1/actions/com.orbalin.telvix.policy";

struct OpcoesLancamentoElevado {
    // pkexec to use; searched in PATH when absent.
    std::optional<std::filesystem::path> pkexec;
    std::filesystem::path programa_instalado{CAMINHO_PROGRAMA_INSTALADO};
    std::filesystem::path politica{ARQUIVO_POLITICA_POLKIT};
};

// Starts `executavel` with `argumentos` (the program path not included) elevated, without
// waiting for it and without keeping its handle, and gives its process id. Returns once the user
// accepted the authentication prompt and the program started, or with an error when pkexec is
// missing, cannot start, or the authentication was refused or failed.
// The installed program, whose polkit action is installed, is handed to pkexec as it is, so
// that the prompt shows the action's own message; the action keeps DISPLAY and XAUTHORITY, and
// the new process finds the session folder from PKEXEC_UID (only when the session's
// XDG_RUNTIME_DIR is the standard /run/user/<uid>, no WAYLAND_DISPLAY is needed, and an X
// display comes with its XAUTHORITY).
// Otherwise the program goes through /usr/bin/env, which hands it the display variables
// (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY), XDG_RUNTIME_DIR and TELVIX_SERVER, since pkexec
// would start it with a bare environment.
Resultado<std::uint32_t> iniciar_elevado(const std::filesystem::path& executavel,
                                         const std::vector<std::string>& argumentos,
                                         const OpcoesLancamentoElevado& opcoes = {});

}  // namespace telvix::plataforma
