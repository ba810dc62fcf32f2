#pragma once
// Installing a downloaded update package: the installation's own tool runs the system's
// package manager on it as root, directly when this process already is root (the system's
// update task), through pkexec with the user's authentication otherwise.
#include "update/atualizacao.hpp"

#include <filesystem>
#include <optional>

namespace telvix::app {

// The tool's name; the package puts it under <prefixo>/lib/telvix/ for <prefixo>/bin/telvix,
// and its polkit action names that path.
inline constexpr std::string_view NOME_FERRAMENTA_INSTALACAO = "instalar-atualizacao";

// The tool that belongs to the program at `executavel`.
std::filesystem::path ferramenta_instalacao(const std::filesystem::path& executavel);

struct OpcoesInstalarPacote {
    std::filesystem::path ferramenta;
    // Root already: the tool runs directly. Otherwise through `pkexec`.
    bool elevado = false;
    std::filesystem::path pkexec = "pkexec";
};

// Runs the tool on `pacote` and waits for it. pkexec's 126 and 127 (prompt dismissed, not
// authorised) are a refused elevation; any other failure carries the tool's code and the last
// line it wrote, which the log receives in full.
std::expected<void, FalhaLancamento> instalar_pacote(const std::filesystem::path& pacote,
                                                     const OpcoesInstalarPacote& opcoes);

}  // namespace telvix::app
