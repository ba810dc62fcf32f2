/*
 * Owns the descriptor of a log file, with -1 meaning closed, and opens that file for appending.
 * Opening checks what was really opened before emptying it, so a file that is refused keeps its
 * contents.
 */
#include <telvix/plataforma/arquivo_log.hpp>

#include "erro_sistema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace telvix::plataforma {

// The source is left at -1, so its destructor does not close the descriptor that moved here.
ArquivoLog::ArquivoLog(ArquivoLog&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
ArquivoLog& ArquivoLog::operator=(ArquivoLog&& o) noexcept {
    if (this != &o) {
        fechar();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}
ArquivoLog::~ArquivoLog() {
    fechar();
}

void ArquivoLog::fechar() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ArquivoLog::escrever(std::string_view texto) {
    if (fd_ < 0)
        return false;
    const char* p = texto.data();
    std::size_t resta = texto.size();
    while (resta > 0) {
        // A write may take only part of the text: if 60 of 100 bytes go out, the next round sends
        // the other 40. An interrupted call is repeated with nothing advanced.
        ssize_t n = ::write(fd_, p, resta);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        resta -= static_cast<std::size_t>(n);
    }
    return true;
}

Resultado<ArquivoLog> ArquivoLog::duplicar() const {
    if (fd_ < 0)
        return falha("arquivo de log fechado");
    // Both descriptors share one open file and its append mode, yet each is closed on its own.
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(linux_::erro_errno(errno));
    return ArquivoLog(fd);
}

Resultado<ArquivoLog> criar_arquivo_log(const std::filesystem::path& caminho) {
    // O_NOFOLLOW: a link planted at the predictable name is refused, never followed.
    // O_NONBLOCK: a planted FIFO cannot hold the open; cleared below.
    int fd = ::open(caminho.c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK,
                    0600);
    if (fd < 0)
        return std::unexpected(linux_::erro_errno(errno));
    // Takes ownership now, so each early return below closes the descriptor.
    ArquivoLog arq(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(linux_::erro_errno(errno));
    if (!S_ISREG(st.st_mode))
        return falha("o caminho existente não é um arquivo comum");
    if (st.st_uid != ::geteuid())
        return falha("o arquivo existente pertence a outro usuário");
    // With a second hard link, the truncation below would also empty the file seen under its other
    // name.
    if (st.st_nlink != 1)
        return falha("o arquivo existente tem outros vínculos");
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(linux_::erro_errno(errno));
    // Done last instead of with O_TRUNC, which would empty the file before the checks.
    if (::ftruncate(fd, 0) != 0)
        return std::unexpected(linux_::erro_errno(errno));
    return arq;
}

}  // namespace telvix::plataforma
