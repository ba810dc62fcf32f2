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

// Records the process's arguments (argv[0], the program path, included). Called once by the
// entry point before anything else; later calls change nothing.
void registrar_argumentos(int argc, const char* const* argv);

// The recorded arguments; when none were recorded, the process's own command line as the
// system reports it.
const std::vector<std::string>& argumentos_processo();

}  // namespace telvix::plataforma
