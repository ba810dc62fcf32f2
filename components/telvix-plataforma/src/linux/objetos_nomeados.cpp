/*
 * Finds, creates and checks the per-user folder that holds named objects, and turns object names
 * into file names for it. Opening yields a descriptor with the intended owner and the path;
 * callers create files relative to that descriptor and then pass them to the ownership step. The
 * path-only function runs the same opening and checks, then lets the descriptor close.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/objetos_nomeados.hpp>

#include "erro_sistema.hpp"
#include "pasta_objetos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace telvix::plataforma {

namespace linux_ {

PastaObjetos::PastaObjetos(PastaObjetos&& o) noexcept
    : fd(o.fd), dono(o.dono), caminho(std::move(o.caminho)) {
    // The source must forget the number, or its destructor would close the descriptor now held
    // here.
    o.fd = -1;
}
PastaObjetos& PastaObjetos::operator=(PastaObjetos&& o) noexcept {
    if (this != &o) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(o.fd, -1);
        dono = o.dono;
        caminho = std::move(o.caminho);
    }
    return *this;
}
PastaObjetos::~PastaObjetos() {
    if (fd >= 0)
        ::close(fd);
}

Resultado<PastaObjetos> abrir_pasta_objetos() {
    const uid_t eu = ::geteuid();
    std::filesystem::path base;
    std::string nome;
    auto xdg = ler_variavel_ambiente("XDG_RUNTIME_DIR");
    // Without an absolute runtime folder, /tmp is shared by all users, so the name carries the
    // user id: user 1000 gets /tmp/telvix-1000.
    if (xdg.tem_valor() && !xdg.valor.empty() && xdg.valor.front() == '/') {
        base = xdg.valor;
        nome = "telvix";
    } else {
        base = "/tmp";
        nome = "telvix-" + std::to_string(eu);
    }
    int fd_base = ::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (fd_base < 0)
        return std::unexpected(erro_errno(base.string(), errno));
    struct stat st_base {};
    if (::fstat(fd_base, &st_base) != 0) {
        int e = errno;
        ::close(fd_base);
        return std::unexpected(erro_errno(base.string(), e));
    }
    // An elevated process of a user's session shares that user's folder (as Windows shares
    // "Local\" names within the session) and leaves what it creates to that user.
    uid_t dono = eu;
    if (eu == 0 && nome == "telvix" && st_base.st_uid != 0)
        dono = st_base.st_uid;

    // An existing folder is fine at this point; its type, owner and mode are checked below on the
    // open descriptor, so a later change of name cannot alter what was checked.
    if (::mkdirat(fd_base, nome.c_str(), 0700) == 0) {
        if (dono != eu && ::fchownat(fd_base, nome.c_str(), dono, static_cast<gid_t>(-1),
                                     AT_SYMLINK_NOFOLLOW) != 0) {
            // best effort: the folder stays this process's, which the checks below accept
        }
    } else if (errno != EEXIST) {
        int e = errno;
        ::close(fd_base);
        return std::unexpected(erro_errno((base / nome).string(), e));
    }
    int fd = ::openat(fd_base, nome.c_str(), O_DIRECTORY | O_NOFOLLOW | O_RDONLY | O_CLOEXEC);
    // Saved at once, since the close that follows may change errno.
    int e = errno;
    ::close(fd_base);
    auto caminho = base / nome;
    if (fd < 0)
        return std::unexpected(erro_errno(caminho.string(), e));
    // From here p owns the descriptor, so each failing return below closes it.
    PastaObjetos p;
    p.fd = fd;
    p.dono = dono;
    p.caminho = caminho;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(erro_errno(caminho.string(), errno));
    bool dono_ok = st.st_uid == eu || st.st_uid == dono;
    if (!S_ISDIR(st.st_mode) || !dono_ok)
        return std::unexpected(
            Erro(caminho.string() + ": a pasta pertence a outro usuário; recusada"));
    // Any group or other permission is taken away: 0755 & 077 is 055, so the mode becomes 0700.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return std::unexpected(erro_errno(caminho.string(), errno));
    return p;
}

void ajustar_dono(int fd, const PastaObjetos& pasta) {
    // Only root can give files away, and root's own folder needs no change.
    if (::geteuid() != 0 || pasta.dono == 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid != pasta.dono) {
        if (::fchown(fd, pasta.dono, static_cast<gid_t>(-1)) != 0) {
            // best effort: the file stays usable by this process
        }
    }
}

}  // namespace linux_

Resultado<std::filesystem::path> pasta_objetos_nomeados() {
    auto p = linux_::abrir_pasta_objetos();
    if (!p)
        return std::unexpected(p.error());
    return p->caminho;
}

// Maps an object name to one file name, so "Local\x" and "x" are the same object. An empty name
// gives nothing.
std::optional<std::string> nome_arquivo_objeto(std::string_view nome, std::string_view sufixo) {
    constexpr std::string_view local = "Local\\";
    if (nome.starts_with(local))
        nome.remove_prefix(local.size());
    if (nome.empty())
        return std::nullopt;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : nome) {
        bool simples = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (simples) {
            r += static_cast<char>(c);
        } else {
            // Other bytes become % and two hex digits: "a b" with ".lock" gives "a%20b.lock". The
            // % sign is itself escaped as %25, so two different names cannot meet in one file, and
            // a slash cannot reach the path.
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 0xF];
        }
    }
    r += sufixo;
    // The limit counts the escapes and the suffix; a longer name is refused, as cutting it could
    // merge two objects.
    if (r.size() > 200)
        return std::nullopt;
    return r;
}

}  // namespace telvix::plataforma
