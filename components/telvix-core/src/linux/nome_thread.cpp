#include "nome_thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace telvix {
void nomear_thread(const std::string& nome) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(pthread_self(), nome.substr(0, 15).c_str());
}

std::string nome_thread_atual() {
    if (::syscall(SYS_gettid) == ::getpid())
        return "main";
    char nome[16] = {};
    if (pthread_getname_np(pthread_self(), nome, sizeof nome) != 0 || nome[0] == '\0')
        return "<unnamed>";
    return nome;
}
}  // namespace telvix
