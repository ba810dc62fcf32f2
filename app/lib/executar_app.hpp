#pragma once
// The program's run function and the process entry that calls it.
#include <cstdint>
#include <optional>
#include <string>

namespace telvix::app {

// Process entry: records the arguments, runs executar_app and maps its end to an exit code:
// 0 for every orderly end of start-up, 101 for a panic that leaves executar_app or a failed
// creation of the application context, otherwise the shell's exit code.
int principal(int argc, char** argv);

// Decides the process's role and runs it: helper mode (`--input-helper`), an extra agent
// window (`--atender`) or the main instance. Gives the exit code (see principal).
int executar_app();

// Helper mode: a single-thread runtime on the calling thread running laco_ajudante_input to
// completion. No version gate, log, panic hook, mutex, window or managed state.
void executar_modo_ajudante(std::string nome_pipe, std::optional<std::uint32_t> host_pid);

inline constexpr std::size_t PILHA_THREAD_CONTEXTO = 8u << 20;  // 8 MiB

inline constexpr const char* TEXTO_WINDOWS_ANTIGO =
    "O Telvix requer Windows 10 ou superior.\n\nEsta versão do Windows não é mais compatível "
    "com o componente WebView2 necessário para o funcionamento.";
inline constexpr const char* TEXTO_JA_ABERTO =
    "O Telvix já está aberto neste computador.\nSe não encontrar a janela, procure o ícone "
    "perto do relógio.";
inline constexpr const char* MUTEX_PRINCIPAL = "Local\\telvix-principal";

}  // namespace telvix::app
