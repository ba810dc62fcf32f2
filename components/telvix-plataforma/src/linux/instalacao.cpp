#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/instalacao.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvix::plataforma {

namespace {
std::filesystem::path pasta_config_usuario() {
    auto xdg = ler_variavel_ambiente("XDG_CONFIG_HOME");
    if (xdg.tem_valor() && !xdg.valor.empty() && xdg.valor.front() == '/')
        return xdg.valor;
    auto home = ler_variavel_ambiente("HOME");
    if (home.tem_valor() && !home.valor.empty())
        return std::filesystem::path(home.valor) / ".config";
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return std::filesystem::path(pw->pw_dir) / ".config";
    return {};
}
}  // namespace

std::vector<std::filesystem::path> marcadores_installed() {
    std::vector<std::filesystem::path> r{"/etc/telvix/installed"};
    auto cfg = pasta_config_usuario();
    if (!cfg.empty())
        r.push_back(cfg / "telvix" / "installed");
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
