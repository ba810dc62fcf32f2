#include <telvix/plataforma/mutex_nomeado.hpp>
#include <telvix/plataforma/objetos_nomeados.hpp>

#include "pasta_objetos.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace telvix::plataforma {

namespace {
std::mutex g_mutexes;
// Names owned by this process, with their descriptors: never closed, so the lock lasts as
// long as the process (O_CLOEXEC keeps children from inheriting it).
std::map<std::string, int>& possuidos() {
    static auto* m = new std::map<std::string, int>();
    return *m;
}
}  // namespace

bool adquirir_mutex_nomeado(std::string_view nome) {
    auto arquivo = nome_arquivo_objeto(nome, ".lock");
    if (!arquivo)
        return false;
    std::lock_guard g(g_mutexes);
    if (possuidos().contains(*arquivo))
        return true;
    auto pasta = linux_::abrir_pasta_objetos();
    if (!pasta)
        return false;
    int fd = ::openat(pasta->fd, arquivo->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    linux_::ajustar_dono(fd, *pasta);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    possuidos().emplace(*arquivo, fd);
    return true;
}

}  // namespace telvix::plataforma
