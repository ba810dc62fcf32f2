#pragma once
// The run's log file and the panic hook.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace telvix::app {

// "telvix-app-" + the process id in decimal + ".log".
std::string nome_arquivo_log(std::uint32_t pid);

struct OpcoesLog {
    std::filesystem::path pasta;  // empty: the user's temporary folder
    std::uint32_t pid = 0;        // 0: this process
    std::function<std::chrono::system_clock::time_point()> relogio;  // empty: system clock
};

// Opens the log file (refusing a link planted at its name; emptied when present), installs
// the process logger writing through it, and, only when the file was created, the panic
// hook. Never fails: when the file cannot be created, "Telvix: não foi possível criar o log
// em {caminho}: {erro}" goes to standard error and nothing is installed; when the logger
// cannot be installed, the FALHA line goes into the file through a second handle. Gives the
// file's full path either way.
std::filesystem::path iniciar_log(const OpcoesLog& opcoes = {});

// The panic hook: from now on a panic (an exception escaping the run function or a thread or
// task entry, or std::terminate) is logged at ERROR as "PANIC: panicked at {onde}:\n{texto}"
// before the default report. Installed once; later calls change nothing.
void instalar_gancho_panico();
bool gancho_panico_instalado();

// A panic that reached `onde`: the log line when the hook is installed, then the default
// report on standard error ("thread '{nome}' panicked at {onde}:\n{texto}", "main" on the
// process's first thread).
void reportar_panico(std::string_view onde, std::string_view texto);

// Runs `corpo`; an exception that escapes it is a panic: reported, and the result is 101.
int executar_protegido(std::string_view onde, const std::function<int()>& corpo);

}  // namespace telvix::app
