#include <telvix/plataforma/pasta_aberta.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace telvix::plataforma {

namespace {

FonteErro falha(int e) {
    return FonteErro{e, std::strerror(e)};
}

std::unexpected<FonteErro> erro(int e) {
    return std::unexpected(falha(e));
}

// A single plain component: anything else could leave the folder.
bool nome_simples(std::string_view nome) {
    return !nome.empty() && nome != "." && nome != ".." &&
           nome.find('/') == std::string_view::npos && nome.find('\0') == std::string_view::npos;
}

constexpr int ABRIR_SUBPASTA = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int remover_conteudo(int fd_pasta);

int remover_entrada(int fd_pai, const char* nome) {
    struct stat st {};
    if (::fstatat(fd_pai, nome, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(fd_pai, nome, 0) == 0 || errno == ENOENT ? 0 : errno;
    int fd = ::openat(fd_pai, nome, ABRIR_SUBPASTA);
    if (fd < 0)
        return errno;
    int e = remover_conteudo(fd);  // takes fd
    if (e != 0)
        return e;
    return ::unlinkat(fd_pai, nome, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes everything inside the folder open as `fd_pasta`, then closes it.
int remover_conteudo(int fd_pasta) {
    DIR* d = ::fdopendir(fd_pasta);
    if (!d) {
        int e = errno;
        ::close(fd_pasta);
        return e;
    }
    int primeiro_erro = 0;
    for (;;) {
        errno = 0;
        dirent* ent = ::readdir(d);
        if (!ent) {
            if (errno != 0 && primeiro_erro == 0)
                primeiro_erro = errno;
            break;
        }
        std::string_view n = ent->d_name;
        if (n == "." || n == "..")
            continue;
        int e = remover_entrada(::dirfd(d), ent->d_name);
        if (e != 0 && primeiro_erro == 0)
            primeiro_erro = e;
    }
    ::closedir(d);
    return primeiro_erro;
}

// The rename's own promise not to replace is refused by file systems that cannot keep it
// (NFS and many FUSE mounts answer EINVAL).
bool sem_renomear_exclusivo(int e) {
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}

// The same move in steps that never replace an entry, for those file systems. Gives 0 or the
// system's code.
int mover_por_etapas(int fd_origem, const char* origem, int fd_destino, const char* nome) {
    struct stat st {};
    if (::fstatat(fd_origem, origem, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        // The name is first held by an empty folder of our own; a plain rename then replaces
        // at most an empty folder, so whatever another program puts there in between makes
        // the move fail instead of being lost.
        if (::mkdirat(fd_destino, nome, 0700) != 0)
            return errno;
        if (::renameat(fd_origem, origem, fd_destino, nome) != 0) {
            const int e = errno;
            ::unlinkat(fd_destino, nome, AT_REMOVEDIR);  // only while still empty
            return e;
        }
        return 0;
    }
    // Anything else gets a second link under the new name, refused when the name is taken,
    // and then loses the old one.
    if (::linkat(fd_origem, origem, fd_destino, nome, 0) != 0)
        return errno;
    if (::unlinkat(fd_origem, origem, 0) != 0) {
        const int e = errno;
        ::unlinkat(fd_destino, nome, 0);  // the move did not happen
        return e;
    }
    return 0;
}

// The process's file-mode creation mask, read without changing it (umask(2) can only be read
// by setting it, which would race with other threads creating files).
mode_t mascara_criacao() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char linha[256];
        unsigned valor = 0;
        bool achou = false;
        while (!achou && std::fgets(linha, sizeof linha, f))
            achou = std::sscanf(linha, "Umask: %o", &valor) == 1;
        std::fclose(f);
        if (achou)
            return static_cast<mode_t>(valor & 0777);
    }
    return 022;
}

}  // namespace

ArquivoNovo::~ArquivoNovo() {
    if (fd_ >= 0)
        ::close(fd_);
}

ArquivoNovo& ArquivoNovo::operator=(ArquivoNovo&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

ResultadoPasta<void> ArquivoNovo::escrever(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        return erro(EBADF);
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return erro(errno);
        }
        if (n == 0)
            return erro(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

ResultadoPasta<void> ArquivoNovo::sincronizar() {
    if (fd_ < 0)
        return erro(EBADF);
    if (::fsync(fd_) != 0)
        return erro(errno);
    return {};
}

ResultadoPasta<void> ArquivoNovo::fechar() {
    if (fd_ < 0)
        return erro(EBADF);
    int r = ::close(std::exchange(fd_, -1));
    if (r != 0)
        return erro(errno);
    return {};
}

PastaAberta::~PastaAberta() {
    if (fd_ >= 0)
        ::close(fd_);
}

PastaAberta& PastaAberta::operator=(PastaAberta&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

ResultadoPasta<PastaAberta> PastaAberta::abrir(const std::filesystem::path& caminho) {
    int fd = ::open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return erro(errno);
    return PastaAberta(fd);
}

ResultadoPasta<PastaAberta> PastaAberta::duplicar() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return erro(errno);
    return PastaAberta(fd);
}

ResultadoPasta<PastaAberta> PastaAberta::criar_subpasta(std::string_view nome) const {
    if (!nome_simples(nome))
        return erro(EINVAL);
    const std::string n(nome);
    if (::mkdirat(fd_, n.c_str(), 0777) != 0 && errno != EEXIST)
        return erro(errno);
    // O_NOFOLLOW|O_DIRECTORY: a link or a file under the name is refused.
    int fd = ::openat(fd_, n.c_str(), ABRIR_SUBPASTA);
    if (fd < 0)
        return erro(errno);
    return PastaAberta(fd);
}

ResultadoPasta<PastaAberta> PastaAberta::criar_subpasta_nova(std::string_view nome) const {
    if (!nome_simples(nome))
        return erro(EINVAL);
    const std::string n(nome);
    if (::mkdirat(fd_, n.c_str(), 0700) != 0)
        return erro(errno);
    int fd = ::openat(fd_, n.c_str(), ABRIR_SUBPASTA);
    if (fd < 0)
        return erro(errno);
    return PastaAberta(fd);
}

ResultadoPasta<ArquivoNovo> PastaAberta::criar_arquivo(std::string_view nome) const {
    if (!nome_simples(nome))
        return erro(EINVAL);
    const std::string n(nome);
    int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return erro(errno);
    return ArquivoNovo(fd);
}

bool PastaAberta::existe(std::string_view nome) const {
    if (!nome_simples(nome))
        return true;
    const std::string n(nome);
    struct stat st {};
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    return errno != ENOENT;
}

ResultadoPasta<void> PastaAberta::mover_sem_substituir(std::string_view origem,
                                                       const PastaAberta& destino,
                                                       std::string_view nome) const {
    if (!nome_simples(origem) || !nome_simples(nome))
        return erro(EINVAL);
    const std::string o(origem), n(nome);
    if (::renameat2(fd_, o.c_str(), destino.fd_, n.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (!sem_renomear_exclusivo(errno))
        return erro(errno);
    if (int e = mover_por_etapas(fd_, o.c_str(), destino.fd_, n.c_str()); e != 0)
        return erro(e);
    return {};
}

ResultadoPasta<void> PastaAberta::dar_modo_de_pasta_nova() const {
    if (::fchmod(fd_, 0777 & ~mascara_criacao()) != 0)
        return erro(errno);
    return {};
}

ResultadoPasta<void> PastaAberta::remover_arvore(std::string_view nome) const {
    if (!nome_simples(nome))
        return erro(EINVAL);
    const std::string n(nome);
    if (int e = remover_entrada(fd_, n.c_str()); e != 0)
        return erro(e);
    return {};
}

ResultadoPasta<void> PastaAberta::remover_arquivo(std::string_view nome) const {
    if (!nome_simples(nome))
        return erro(EINVAL);
    const std::string n(nome);
    if (::unlinkat(fd_, n.c_str(), 0) != 0)
        return erro(errno);
    return {};
}

}  // namespace telvix::plataforma
