/*
 * An event shared between processes by name, kept as one byte in a file: '1' for signalled, '0'
 * for not. Signalling and resetting overwrite that byte, and waiting watches the folder with
 * inotify and reads the byte again after each wake. An eventfd private to the object lets another
 * thread end a wait. The last function is separate: it probes a named lock file in the same folder
 * with flock.
 */
#include <telvix/plataforma/evento_nomeado.hpp>
#include <telvix/plataforma/objetos_nomeados.hpp>

#include "erro_sistema.hpp"
#include "pasta_objetos.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

namespace telvix::plataforma {

namespace {

// Creates the file or opens the existing one, and tells through criado which of the two happened;
// criado is left untouched when the file existed, so the caller sets it to false first. On failure
// it returns -1 with the reason in errno.
int abrir_arquivo_objeto(const linux_::PastaObjetos& pasta, const std::string& arquivo, int flags,
                         bool* criado) {
    int fd = ::openat(pasta.fd, arquivo.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd >= 0) {
        if (criado)
            *criado = true;
        linux_::ajustar_dono(fd, pasta);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = ::openat(pasta.fd, arquivo.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno, because abrir builds its error from it.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

// Owns both descriptors, so an early error return in abrir closes whatever was opened by then.
struct EventoNomeado::Impl {
    std::optional<linux_::PastaObjetos> pasta;
    std::string arquivo;
    int fd = -1;
    int cancelar = -1;  // eventfd

    ~Impl() {
        if (fd >= 0)
            ::close(fd);
        if (cancelar >= 0)
            ::close(cancelar);
    }
    Resultado<void> escrever(char c) {
        // Writing at offset 0 replaces the byte in place: the file stays one byte long and the
        // descriptor's position plays no part.
        if (::pwrite(fd, &c, 1, 0) != 1)
            return std::unexpected(linux_::erro_errno(arquivo, errno));
        return {};
    }
};

EventoNomeado::EventoNomeado(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventoNomeado::EventoNomeado(EventoNomeado&&) noexcept = default;
EventoNomeado& EventoNomeado::operator=(EventoNomeado&&) noexcept = default;
EventoNomeado::~EventoNomeado() = default;

Resultado<EventoNomeado> EventoNomeado::abrir(std::string_view nome) {
    auto arquivo = nome_arquivo_objeto(nome, ".evento");
    if (!arquivo)
        return falha("nome de evento inválido");
    auto pasta = linux_::abrir_pasta_objetos();
    if (!pasta)
        return std::unexpected(pasta.error());
    auto impl = std::make_unique<Impl>();
    impl->arquivo = *arquivo;
    bool criado = false;
    impl->fd = abrir_arquivo_objeto(*pasta, *arquivo, O_RDWR, &criado);
    if (impl->fd < 0)
        return std::unexpected(linux_::erro_errno(*arquivo, errno));
    // Only the creator writes the first '0'; an event that already exists keeps its state,
    // signalled or not.
    if (criado) {
        if (auto r = impl->escrever('0'); !r)
            return std::unexpected(r.error());
    }
    impl->cancelar = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->cancelar < 0)
        return std::unexpected(linux_::erro_errno("eventfd", errno));
    impl->pasta.emplace(std::move(*pasta));
    return EventoNomeado(std::move(impl));
}

Resultado<void> EventoNomeado::sinalizar() {
    return impl_->escrever('1');
}
Resultado<void> EventoNomeado::reiniciar() {
    return impl_->escrever('0');
}

// A file still empty, just created and not yet written, reads as not signalled.
bool EventoNomeado::sinalizado() const {
    char c = 0;
    return ::pread(impl_->fd, &c, 1, 0) == 1 && c == '1';
}

// Nothing reads the eventfd back to zero, so a cancellation lasts: it also ends later waits on
// this object, unless the event is signalled.
void EventoNomeado::cancelar() {
    std::uint64_t um = 1;
    (void)!::write(impl_->cancelar, &um, sizeof um);
}

// True when the event is signalled, false when cancelled. The byte is not reset on return, so the
// next wait returns at once until reiniciar is called.
Resultado<bool> EventoNomeado::esperar() {
    int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (in < 0)
        return std::unexpected(linux_::erro_errno("inotify", errno));
    struct Fechar {
        int fd;
        ~Fechar() { ::close(fd); }
    } fechar{in};
    // The folder is watched (the file may be replaced); the state is read after the watch is
    // in place, so no change between the two is missed.
    if (::inotify_add_watch(in, impl_->pasta->caminho.c_str(),
                            IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0)
        return std::unexpected(linux_::erro_errno(impl_->pasta->caminho.string(), errno));
    for (;;) {
        // Checked before the cancellation, so an event already signalled wins when both hold.
        if (sinalizado())
            return true;
        pollfd fds[2] = {{in, POLLIN, 0}, {impl_->cancelar, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(linux_::erro_errno("poll", errno));
        }
        if (fds[1].revents & POLLIN)
            return false;
        alignas(inotify_event) char buf[4096];
        // Empties the queue until the non-blocking read finds nothing; otherwise poll would return
        // at once for old events. Their contents do not matter, since a change to any file in the
        // folder just leads to reading the byte again.
        while (::read(in, buf, sizeof buf) > 0) {
        }
    }
}

// Answers true whenever it cannot tell, as with an invalid name or a folder that does not open;
// only a missing file or a lock it could take itself gives false.
bool mutex_nomeado_em_uso(std::string_view nome) {
    auto arquivo = nome_arquivo_objeto(nome, ".lock");
    if (!arquivo)
        return true;
    auto pasta = linux_::abrir_pasta_objetos();
    if (!pasta)
        return true;
    int fd = ::openat(pasta->fd, arquivo->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno != ENOENT;  // never created: free
    struct Fechar {
        int fd;
        ~Fechar() { ::close(fd); }
    } fechar{fd};
    // An exclusive attempt is refused by a shared holder as well as by an exclusive one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return true;
    ::flock(fd, LOCK_UN);
    return false;
}

}  // namespace telvix::plataforma
