#pragma once
// Starting the program with the user's session. Two mechanisms: the installation's own
// registration, which the program only looks for, and a per-user start-up entry that the
// program writes and removes itself.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <telvix/core/falha_sistema.hpp>

#include <expected>

namespace telvix::plataforma {

// True when the installation set the program to start by itself: a systemd user unit named
// after the program that is enabled (linked from a target's .wants or .requires folder, for
// this user or for every user) and not masked. A unit that is merely present starts nothing
// and does not count. A question that cannot be answered counts as no.
bool inicio_gerenciado_pela_instalacao();

// The folders where systemd looks for this user's units, in its order (the first one holding
// a unit wins): configuration ($XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, /etc), the runtime ones
// ($XDG_RUNTIME_DIR, /run), then data ($XDG_DATA_HOME, $XDG_DATA_DIRS, /usr).
std::vector<std::filesystem::path> pastas_unidades_usuario();

// True when the per-user start-up entry exists; false also when it cannot be looked at.
bool entrada_inicio_existe();

struct FalhaInicio {
    enum class Etapa {
        Abrir,       // the folder of the start-up entries cannot be opened or created
        Executavel,  // the running executable's path is unknown
        Gravar,      // writing the entry failed
        Remover,     // removing the entry failed
    };
    Etapa etapa{};
    FonteErro fonte;
};

// Writes the entry that starts the running executable with `argumentos`, replacing an earlier
// one. A failed write leaves the earlier entry as it was.
std::expected<void, FalhaInicio> gravar_entrada_inicio(std::span<const std::string> argumentos);

// Same, for a given executable.
std::expected<void, FalhaInicio> gravar_entrada_inicio(const std::filesystem::path& executavel,
                                                       std::span<const std::string> argumentos);

// Removes the entry. Gives false, changing nothing, when the entries' folder cannot be opened;
// true when the entry is gone, including when there was none.
std::expected<bool, FalhaInicio> remover_entrada_inicio();

}  // namespace telvix::plataforma
