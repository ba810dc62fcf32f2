#pragma once
// This process: its id, its executable's path and its argument list.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace telvix::plataforma {

std::uint32_t id_processo();

// The full path of the running executable; the system's error text when it cannot be read.
Resultado<std::filesystem::path> caminho_executavel();

// The path the running executable was started from, also after a package update replaced
// the file (the system then reports the old file as deleted); the system's error text when it
// cannot be read.
Resultado<std::filesystem::path> caminho_programa_instalado();

// Replaces this process with `programa` and `argumentos` (argv[0] included), keeping the
// environment; descriptors opened close-on-exec are closed. Returns only on failure, with the
// system's error text.
Resultado<void> substituir_processo(const std::filesystem::path& programa,
                                    const std::vector<std::string>& argumentos);

// Records the process's arguments (argv[0], the program path, included). Called once by the
// entry point before anything else; later calls change nothing.
void registrar_argumentos(int argc, const char* const* argv);

// The recorded arguments; when none were recorded, the process's own command line as the
// system reports it.
const std::vector<std::string>& argumentos_processo();

}  // namespace telvix::plataforma
