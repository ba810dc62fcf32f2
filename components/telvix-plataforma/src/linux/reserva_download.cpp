/*
 * Claims a free name in the downloads folder by creating an empty file there. It creates the
 * folder if needed, tries the numbered forms of the name in turn and returns the first path it
 * managed to create. The caller then owns that empty file and has to fill or remove it.
 */
#include <telvix/plataforma/download.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telvix::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr int ALTERNATIVAS = 10000;

bool existe_algo(const fs::path& p) {
    // lstat does not follow links, so a dangling link counts as something there. An error other
    // than ENOENT counts too, so a doubtful name is passed over.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

std::expected<fs::path, FalhaSistema> reservar_arquivo_download(const fs::path& pasta,
                                                                std::string_view nome) {
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec)
        return std::unexpected(falha_sistema("criar a pasta de downloads " + pasta.string(),
                                             ec.value(), ec.message()));
    for (int n = 0; n < ALTERNATIVAS; ++n) {
        fs::path caminho = pasta / nome_download_numerado(nome, n);
        // The name is also skipped when its ".download" companion exists: with "a.txt.download"
        // present, "a.txt" is not taken even if free.
        fs::path intermediario = caminho;
        intermediario += ".download";
        if (existe_algo(intermediario))
            continue;
        // O_EXCL: an existing file, or a symbolic link planted at the name, is never opened.
        int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return caminho;
        }
        // Only a taken name leads to the next number. Other errors, such as a folder without write
        // permission, would repeat for each candidate, so they end the search.
        if (errno != EEXIST) {
            int e = errno;
            return std::unexpected(
                falha_sistema("criar o arquivo " + caminho.string(), e, std::strerror(e)));
        }
    }
    return std::unexpected(falha_sistema("escolher um nome livre para " + std::string(nome) +
                                         " em " + pasta.string()));
}

}  // namespace telvix::plataforma
