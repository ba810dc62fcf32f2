#include "nome_thread.hpp"

#include <pthread.h>

namespace telvix {
void nomear_thread(const std::string& nome) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), nome.substr(0, 15).c_str());
}
}  // namespace telvix
