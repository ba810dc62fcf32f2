#pragma once
// Where the named objects of the design (mutexes, events, local pipes) live on this system.
// Windows scopes "Local\" objects to the logon session; here they are files in one private
// folder per session: $XDG_RUNTIME_DIR/telvix/ (mode 0700), or /tmp/telvix-<uid>/ when the
// session has no runtime folder.
#include <telvix/core/erro.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::plataforma {

// The session's folder for named objects, created (mode 0700) when missing. Refused when the
// path exists as something other than a folder of this user (a planted link, another owner).
Resultado<std::filesystem::path> pasta_objetos_nomeados();

// Maps a Windows object name to a safe file name inside that folder: the "Local\" prefix is
// dropped; letters, digits, '-' and '_' stay; every other byte becomes "%XX" (upper-case hex),
// so no name can leave the folder or collide with another. Nothing for an empty name, or
// one whose file name would pass 200 bytes. `sufixo` (".lock", ".sock", ...) is appended.
std::optional<std::string> nome_arquivo_objeto(std::string_view nome, std::string_view sufixo);

}  // namespace telvix::plataforma
