/*
 * Marks a program as running through flock on a shared file, and probes that mark. Marking takes a
 * shared lock and keeps its descriptor in process-wide state, so several processes can hold it at
 * once; probing tries for an exclusive lock, which fails while any shared one is held. The kernel
 * drops a lock once its descriptor is closed, at process end too, so the file staying on disk says
 * nothing by itself.
 */
#include <telvix/plataforma/copias_abertas.hpp>

#include "erro_sistema.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace telvix::plataforma {

namespace {

// A probe's exclusive lock can refuse the shared one for a moment, so marking tries again every 20
// ms, about 50 times, before it gives up.
constexpr auto ESPERA_PASSADA = std::chrono::seconds(1);
constexpr auto INTERVALO_TENTATIVA = std::chrono::milliseconds(20);

std::mutex g_marca;
// The descriptor that holds this process's shared lock; set once, never closed.
int& descritor_marca() {
    static int fd = -1;
    return fd;
}

// Closes a descriptor when the scope ends, unless released.
struct Descritor {
    int fd = -1;
    ~Descritor() {
        if (fd >= 0)
            ::close(fd);
    }
    int soltar() { return std::exchange(fd, -1); }
};

}  // namespace

Resultado<bool> marcar_copia_aberta(const std::filesystem::path& arquivo) {
    std::lock_guard g(g_marca);
    if (descritor_marca() >= 0)
        return true;
    Descritor d{::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0) {
        // A missing file is not an error and is not created here; alguma_copia_aberta is what
        // creates it.
        if (errno == ENOENT)
            return false;
        return std::unexpected(linux_::erro_errno(arquivo.string(), errno));
    }
    const auto prazo = std::chrono::steady_clock::now() + ESPERA_PASSADA;
    while (::flock(d.fd, LOCK_SH | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= prazo)
            return std::unexpected(linux_::erro_errno(arquivo.string(), e));
        std::this_thread::sleep_for(INTERVALO_TENTATIVA);
    }
    // Kept only once the lock is held; on the earlier returns the destructor of d closes the
    // descriptor and no mark remains.
    descritor_marca() = d.soltar();
    return true;
}

Resultado<bool> alguma_copia_aberta(const std::filesystem::path& arquivo) {
    if (arquivo.has_parent_path() && ::mkdir(arquivo.parent_path().c_str(), 0755) != 0 &&
        errno != EEXIST)
        return std::unexpected(linux_::erro_errno(arquivo.parent_path().string(), errno));
    // Reading is enough for a lock, and works where the folder is read-only to this process.
    Descritor d{::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (d.fd < 0 && errno == ENOENT) {
        // O_EXCL tells whether this call made the file, so fchmod, which undoes a umask such as
        // 077, touches only a new one. When another process creates it first, EEXIST leads to
        // opening that one.
        d.fd = ::open(arquivo.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (d.fd >= 0)
            (void)::fchmod(d.fd, 0644);
        else if (errno == EEXIST)
            d.fd = ::open(arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (d.fd < 0)
        return std::unexpected(linux_::erro_errno(arquivo.string(), errno));
    struct stat st {};
    if (::fstat(d.fd, &st) != 0)
        return std::unexpected(linux_::erro_errno(arquivo.string(), errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(linux_::erro_errno(arquivo.string(), EINVAL));
    int r;
    // The lock belongs to this new open of the file, so a mark held by this same process also
    // counts as an open copy.
    while ((r = ::flock(d.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        if (errno == EWOULDBLOCK)
            return true;
        return std::unexpected(linux_::erro_errno(arquivo.string(), errno));
    }
    // Only a probe: closing the descriptor releases the lock at once.
    return false;
}

}  // namespace telvix::plataforma
