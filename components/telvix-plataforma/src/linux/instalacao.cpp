#include <telvix/plataforma/instalacao.hpp>
#include <telvix/plataforma/pastas.hpp>

#include <sys/stat.h>

namespace telvix::plataforma {

std::vector<std::filesystem::path> marcadores_installed() {
    std::vector<std::filesystem::path> r{"/etc/telvix/installed"};
    if (auto cfg = pasta_configuracao())
        r.push_back(*cfg / "telvix" / "installed");
    return r;
}

bool algum_marcador_presente(std::span<const std::filesystem::path> marcadores) {
    for (const auto& m : marcadores) {
        struct stat st {};
        // Existence only, of any kind; a folder that cannot be searched counts as missing.
        if (::lstat(m.c_str(), &st) == 0)
            return true;
    }
    return false;
}

bool valor_installed_presente() {
    auto m = marcadores_installed();
    return algum_marcador_presente(m);
}

}  // namespace telvix::plataforma
