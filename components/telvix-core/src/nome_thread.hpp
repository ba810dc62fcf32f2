#pragma once
#include <string>

namespace telvix {
// Names the calling thread (for debuggers and process listings).
void nomear_thread(const std::string& nome);
// The calling thread's name as the panic report shows it: "main" for the process's first
// thread, otherwise its given name ("<unnamed>" when it has none).
std::string nome_thread_atual();
}  // namespace telvix
