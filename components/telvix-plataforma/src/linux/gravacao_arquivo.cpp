#include <telvix/plataforma/gravacao_arquivo.hpp>

#include <fcntl.h>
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

class Descritor {
  public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the system's answer (a late write error shows up here).
    int fechar() {
        int r = ::close(fd_);
        fd_ = -1;
        return r == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// 0 or the errno of the failed write; short writes are continued, interrupted ones retried.
int escrever_tudo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

ResultadoGravacao<void> gravar_sincronizado(const std::filesystem::path& caminho,
                                            std::string_view bytes) {
    Descritor fd(
        ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return std::unexpected(falha(errno));
    if (int e = escrever_tudo(fd.get(), bytes))
        return std::unexpected(falha(e));
    if (::fsync(fd.get()) != 0)
        return std::unexpected(falha(errno));
    if (int e = fd.fechar())
        return std::unexpected(falha(e));
    return {};
}

ResultadoGravacao<std::filesystem::path> gravar_temporario_unico(const std::filesystem::path& pasta,
                                                                 std::string_view prefixo,
                                                                 std::string_view sufixo,
                                                                 std::string_view bytes) {
    std::string modelo = (pasta / std::string(prefixo)).string();
    modelo += "XXXXXX";
    modelo += sufixo;
    Descritor fd(::mkostemps(modelo.data(), static_cast<int>(sufixo.size()), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(falha(errno));
    // Readable by everyone like every other file of the program (the name's randomness, not
    // the mode, is what keeps concurrent writers apart).
    int e = ::fchmod(fd.get(), 0644) == 0 ? 0 : errno;
    if (e == 0)
        e = escrever_tudo(fd.get(), bytes);
    if (e == 0)
        e = fd.fechar();
    if (e != 0) {
        ::unlink(modelo.c_str());
        return std::unexpected(falha(e));
    }
    return std::filesystem::path(modelo);
}

}  // namespace telvix::plataforma
