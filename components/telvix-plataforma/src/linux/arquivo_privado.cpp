/*
 * Prepares a folder that only the current user can enter and writes new files that only that user
 * can access. Both functions report the errno value with its text, and an existing folder is
 * accepted only after its type and owner are checked.
 */
#include <telvix/plataforma/arquivo_privado.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace telvix::plataforma {

namespace {

std::unexpected<FonteErro> falha_errno(int e) {
    return std::unexpected(FonteErro{e, std::strerror(e)});
}

}  // namespace

std::expected<void, FonteErro> preparar_pasta_privada(const std::filesystem::path& pasta) {
    std::error_code ec;
    if (pasta.has_parent_path())
        std::filesystem::create_directories(pasta.parent_path(), ec);
    if (ec)
        return std::unexpected(FonteErro{ec.value(), ec.message()});
    // EEXIST is no error, since the checks below decide whether what is there will do.
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST)
        return falha_errno(errno);
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails as ENOTDIR.
    if (::lstat(pasta.c_str(), &st) != 0)
        return falha_errno(errno);
    if (!S_ISDIR(st.st_mode))
        return falha_errno(ENOTDIR);
    if (st.st_uid != ::geteuid())
        return falha_errno(EPERM);
    // The mask includes the setuid, setgid and sticky bits: 0755 or 02700 is reset to 0700, as is
    // a mode narrowed by the umask.
    if ((st.st_mode & 07777) != 0700 && ::chmod(pasta.c_str(), 0700) != 0)
        return falha_errno(errno);
    return {};
}

std::expected<void, FonteErro> gravar_arquivo_novo(const std::filesystem::path& arquivo,
                                                   std::string_view bytes, bool executavel) {
    // O_EXCL makes an existing name fail with EEXIST, so nothing is overwritten.
    const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executavel ? 0700 : 0600);
    if (fd < 0)
        return falha_errno(errno);
    int erro = 0;
    std::size_t feito = 0;
    while (feito < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            erro = errno;
            break;
        }
        feito += static_cast<std::size_t>(n);
    }
    // Skipped after a failed write, so the first error is the one reported; close still runs, and
    // its own error counts only if none came before.
    if (erro == 0 && ::fsync(fd) != 0)
        erro = errno;
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    if (erro != 0)
        return falha_errno(erro);
    return {};
}

}  // namespace telvix::plataforma
