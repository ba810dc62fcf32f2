#pragma once
#include <string>

namespace telvix {
// Names the calling thread (for debuggers and process listings).
void nomear_thread(const std::string& nome);
}  // namespace telvix
