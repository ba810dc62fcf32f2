#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/autostart.hpp>
#include <telvix/plataforma/gravacao_arquivo.hpp>
#include <telvix/plataforma/pastas.hpp>
#include <telvix/plataforma/processo.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace telvix::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ARQUIVO_ENTRADA = "telvix.desktop";
constexpr std::string_view UNIDADE_INSTALACAO = "telvix.service";

std::optional<fs::path> pasta_entradas() {
    auto config = pasta_configuracao();
    if (!config)
        return std::nullopt;
    return *config / "autostart";
}

// The absolute entries of a colon-separated list of folders ($XDG_CONFIG_DIRS,
// $XDG_DATA_DIRS), or the default when the variable is unset, empty or holds none.
std::vector<fs::path> lista_pastas(std::string_view variavel, std::string_view padrao) {
    auto v = ler_variavel_ambiente(variavel);
    std::vector<fs::path> r;
    auto ler = [&r](std::string_view lista) {
        while (!lista.empty()) {
            const auto fim = lista.find(':');
            const auto item = lista.substr(0, fim);
            if (!item.empty() && item.front() == '/')
                r.emplace_back(item);
            if (fim == std::string_view::npos)
                break;
            lista.remove_prefix(fim + 1);
        }
    };
    if (v.tem_valor())
        ler(v.valor);
    if (r.empty())
        ler(padrao);
    return r;
}

}  // namespace

std::vector<fs::path> pastas_unidades_usuario() {
    std::vector<fs::path> r;
    std::optional<fs::path> execucao;
    if (auto x = ler_variavel_ambiente("XDG_RUNTIME_DIR");
        x.tem_valor() && !x.valor.empty() && x.valor.front() == '/')
        execucao = fs::path(x.valor);
    if (auto c = pasta_configuracao())
        r.push_back(*c / "systemd/user");
    for (const auto& p : lista_pastas("XDG_CONFIG_DIRS", "/etc/xdg"))
        r.push_back(p / "systemd/user");
    r.emplace_back("/etc/systemd/user");
    // What `systemctl --user --runtime` writes (a mask or an enabling link until the next boot).
    if (execucao)
        r.push_back(*execucao / "systemd/user");
    r.emplace_back("/run/systemd/user");
    if (auto d = pasta_dados_locais())
        r.push_back(*d / "systemd/user");
    for (const auto& p : lista_pastas("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        r.push_back(p / "systemd/user");
    r.emplace_back("/usr/local/lib/systemd/user");
    r.emplace_back("/usr/lib/systemd/user");
    r.emplace_back("/lib/systemd/user");
    return r;
}

namespace {

// One argument of an Exec line: quoted when it holds anything the launcher would split or
// expand, with ", `, $ and \ escaped inside the quotes; % doubled (field codes).
std::string argumento_exec(std::string_view arg, bool sempre_entre_aspas) {
    bool aspas = sempre_entre_aspas || arg.empty() ||
                 arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
    std::string r;
    if (aspas)
        r += '"';
    for (char c : arg) {
        if (aspas && (c == '"' || c == '`' || c == '$' || c == '\\'))
            r += '\\';
        if (c == '%')
            r += '%';
        r += c;
    }
    if (aspas)
        r += '"';
    return r;
}

// A desktop-entry string value: backslash and control characters escaped, so that the value
// stays on its one line.
std::string valor_desktop(std::string_view s) {
    std::string r;
    for (char c : s) {
        switch (c) {
            case '\\':
                r += "\\\\";
                break;
            case '\n':
                r += "\\n";
                break;
            case '\r':
                r += "\\r";
                break;
            case '\t':
                r += "\\t";
                break;
            default:
                r += c;
        }
    }
    return r;
}

std::string conteudo_entrada(const fs::path& executavel, std::span<const std::string> argumentos) {
    std::string exec = argumento_exec(executavel.string(), true);
    for (const auto& a : argumentos) {
        exec += ' ';
        exec += argumento_exec(a, false);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Telvix\n"
           "Exec=" +
           valor_desktop(exec) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

FalhaInicio falha(FalhaInicio::Etapa etapa, int e) {
    return FalhaInicio{etapa, FonteErro{e, std::strerror(e)}};
}

}  // namespace

bool inicio_gerenciado_pela_instalacao() {
    const auto pastas = pastas_unidades_usuario();
    // The unit as systemd loads it: the first folder that holds it wins, and a unit masked
    // there (a link to /dev/null or an empty file) never starts.
    bool carregavel = false;
    for (const auto& pasta : pastas) {
        std::error_code ec;
        const auto unidade = pasta / UNIDADE_INSTALACAO;
        if (!fs::exists(fs::symlink_status(unidade, ec)))
            continue;
        const bool mascarada =
            fs::is_character_file(unidade, ec) ||
            (fs::is_regular_file(unidade, ec) && fs::file_size(unidade, ec) == 0);
        carregavel = !mascarada && fs::exists(unidade, ec);
        break;
    }
    if (!carregavel)
        return false;
    // Enabled: a link to it in a target's .wants or .requires folder, which is what
    // enabling the unit makes (per user or for every user).
    for (const auto& pasta : pastas) {
        std::error_code ec;
        for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
            const auto nome = it->path().filename().string();
            if (!nome.ends_with(".wants") && !nome.ends_with(".requires"))
                continue;
            std::error_code ec_link;
            if (fs::exists(fs::symlink_status(it->path() / UNIDADE_INSTALACAO, ec_link)))
                return true;
        }
    }
    return false;
}

bool entrada_inicio_existe() {
    auto pasta = pasta_entradas();
    if (!pasta)
        return false;
    std::error_code ec;
    auto estado = fs::symlink_status(*pasta / ARQUIVO_ENTRADA, ec);
    return !ec && fs::exists(estado);
}

std::expected<void, FalhaInicio> gravar_entrada_inicio(std::span<const std::string> argumentos) {
    // The folder is opened (created) before the executable is looked up, so that its failure
    // is the one reported when both would fail.
    auto pasta = pasta_entradas();
    if (!pasta)
        return std::unexpected(falha(FalhaInicio::Etapa::Abrir, ENOENT));
    std::error_code ec;
    fs::create_directories(*pasta, ec);
    if (ec)
        return std::unexpected(falha(FalhaInicio::Etapa::Abrir, ec.value()));
    auto exe = caminho_executavel();
    if (!exe)
        return std::unexpected(
            FalhaInicio{FalhaInicio::Etapa::Executavel, FonteErro{0, exe.error().texto()}});
    return gravar_entrada_inicio(*exe, argumentos);
}

std::expected<void, FalhaInicio> gravar_entrada_inicio(const fs::path& executavel,
                                                       std::span<const std::string> argumentos) {
    auto pasta = pasta_entradas();
    if (!pasta)
        return std::unexpected(falha(FalhaInicio::Etapa::Abrir, ENOENT));
    std::error_code ec;
    fs::create_directories(*pasta, ec);
    if (ec)
        return std::unexpected(falha(FalhaInicio::Etapa::Abrir, ec.value()));
    // Written aside and renamed over the entry, so that a failure leaves the old one intact.
    auto temporario = gravar_temporario_unico(*pasta, ".telvix-", ".tmp",
                                              conteudo_entrada(executavel, argumentos));
    if (!temporario)
        return std::unexpected(FalhaInicio{FalhaInicio::Etapa::Gravar, temporario.error()});
    fs::rename(*temporario, *pasta / ARQUIVO_ENTRADA, ec);
    if (ec) {
        std::error_code ignorado;
        fs::remove(*temporario, ignorado);
        return std::unexpected(falha(FalhaInicio::Etapa::Gravar, ec.value()));
    }
    return {};
}

std::expected<bool, FalhaInicio> remover_entrada_inicio() {
    auto pasta = pasta_entradas();
    if (!pasta)
        return false;
    std::error_code ec;
    if (!fs::is_directory(*pasta, ec) || ::access(pasta->c_str(), W_OK | X_OK) != 0)
        return false;
    if (::unlink((*pasta / ARQUIVO_ENTRADA).c_str()) != 0 && errno != ENOENT)
        return std::unexpected(falha(FalhaInicio::Etapa::Remover, errno));
    return true;
}

}  // namespace telvix::plataforma
