#pragma once
// Starting other programs without waiting for them.
#include <telvix/core/erro.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::plataforma {

struct OpcoesLancamento {
    // Data the child reads from an inherited descriptor (a pipe, written and closed before
    // the launch returns). The descriptor's number goes into the variable named by
    // `variavel_descritor` of the child's environment; the data itself never enters the
    // environment or the command line. The parent's own value of that variable is never
    // passed on, with or without data.
    std::optional<std::string> dados_herdados;
    std::string variavel_descritor;
};

// Starts `programa` with `argumentos` (the program path not included) and the parent's
// environment, fully detached: the launch returns once the program is running, nobody
// waits for it and no zombie is left. A program name without a slash is searched in PATH.
// Errors: the system's error text (for example when the file cannot be executed).
// `dados_herdados` must fit a pipe's buffer (at most 4096 bytes).
Resultado<void> lancar_destacado(const std::filesystem::path& programa,
                                 const std::vector<std::string>& argumentos,
                                 const OpcoesLancamento& opcoes = {});

// How a program that was waited for ended: its exit code (or the signal that ended it) and
// the last `LIMITE_SAIDA_PROCESSO` bytes of what it wrote to its standard output and error.
inline constexpr std::size_t LIMITE_SAIDA_PROCESSO = 4096;
struct FimProcesso {
    int codigo = 0;
    bool por_sinal = false;
    std::string saida;
};

// Starts `programa` with `argumentos` and the parent's environment, its standard input on
// /dev/null and both output streams into one pipe, and waits for it to end. A program name
// without a slash is searched in PATH. Errors: the system's error text when it cannot start.
Resultado<FimProcesso> executar_e_esperar(const std::filesystem::path& programa,
                                          const std::vector<std::string>& argumentos);

// In the child: the data its parent handed over through the descriptor named by `variavel`,
// at most `limite` bytes (more gives none). The descriptor is closed and the variable removed
// from the environment in every case. None when the variable is absent, does not name an
// inherited pipe, or the data is longer than `limite`.
std::optional<std::string> ler_dados_herdados(std::string_view variavel, std::size_t limite);

// Opens a folder or a web address with the user's preferred application (xdg-open), without
// waiting for it.
Resultado<void> abrir_com_aplicativo_padrao(std::string_view alvo);

}  // namespace telvix::plataforma
