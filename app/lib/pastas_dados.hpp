#pragma once
// The program's two data folders, per user and per machine, and where the learned network
// ceiling lives. Only computed here: folders are created when a file is written into them.
#include <filesystem>

namespace telvix::app {

// The program's folder in the user's local data folder; inside the temporary folder when the
// system has none.
std::filesystem::path pasta_dados_usuario();

// The program's folder in the machine's shared data folder; when that cannot be written, the
// program's folder once more inside pasta_dados_usuario().
std::filesystem::path pasta_dados_maquina();

// "rede-teto.txt" in the program's folder of the machine's shared data folder; in the
// program's folder inside the temporary folder when that cannot be written.
std::filesystem::path caminho_teto_rede();

}  // namespace telvix::app
