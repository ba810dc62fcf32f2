/*
 * Works out the base folders for temporary, data, configuration, shared and download files from
 * environment variables, with fixed fallbacks. Each lookup accepts a variable only when it holds
 * an absolute path, and otherwise goes on to the next source, often a folder under HOME. The
 * environment is read again on each call, and nothing here creates a folder.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/pastas.hpp>

#include <unistd.h>

#include <fstream>
#include <string>

namespace telvix::plataforma {

namespace fs = std::filesystem;

namespace {

// An environment variable that holds an absolute path; empty and relative values do not count
// (the XDG rule).
std::optional<fs::path> caminho_absoluto_do_ambiente(std::string_view nome) {
    auto v = ler_variavel_ambiente(nome);
    if (!v.tem_valor() || v.valor.empty() || v.valor.front() != '/')
        return std::nullopt;
    return fs::path(v.valor);
}

std::optional<fs::path> pasta_pessoal() {
    return caminho_absoluto_do_ambiente("HOME");
}

std::optional<fs::path> xdg_ou_pessoal(std::string_view variavel, std::string_view sob_pessoal) {
    if (auto p = caminho_absoluto_do_ambiente(variavel))
        return p;
    if (auto casa = pasta_pessoal())
        return *casa / sob_pessoal;
    return std::nullopt;
}

// True when this process may write `pasta`, or create it: the nearest folder on its path that
// exists must then be writable.
bool pode_gravar_ou_criar(const fs::path& pasta) {
    // Climbs until something exists: with /var/lib present and /var/lib/telvix missing, the answer
    // depends on /var/lib. An existing entry that is not a folder gives false.
    fs::path p = pasta;
    for (;;) {
        std::error_code ec;
        auto estado = fs::status(p, ec);
        if (!ec && fs::exists(estado)) {
            return fs::is_directory(estado) && ::access(p.c_str(), W_OK | X_OK) == 0;
        }
        // The root has no relative part and is its own parent, so the climb must stop here.
        if (!p.has_relative_path())
            return false;
        p = p.parent_path();
    }
}

// Value of one line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads" (shell quoting).
std::optional<fs::path> ler_user_dirs(const fs::path& arquivo, const fs::path& casa) {
    std::ifstream in(arquivo);
    std::string linha;
    const std::string chave = "XDG_DOWNLOAD_DIR=";
    std::optional<fs::path> achado;
    // A later valid line replaces an earlier one, as when a shell runs the file; a file that
    // cannot be opened gives no lines and so no result.
    while (std::getline(in, linha)) {
        auto ini = linha.find_first_not_of(" \t");
        if (ini == std::string::npos || linha[ini] == '#')
            continue;
        if (linha.compare(ini, chave.size(), chave) != 0)
            continue;
        std::string_view resto = std::string_view(linha).substr(ini + chave.size());
        if (resto.size() < 2 || resto.front() != '"')
            continue;
        std::string valor;
        bool fechado = false;
        for (std::size_t i = 1; i < resto.size(); ++i) {
            char c = resto[i];
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (c == '\\' && i + 1 < resto.size()) {
                valor += resto[++i];
            } else if (c == '"') {
                fechado = true;
                break;
            } else {
                valor += c;
            }
        }
        if (!fechado)
            continue;
        const std::string_view prefixo = "$HOME";
        // $HOME must be the whole value or be followed by a slash; "$HOMEX/a" matches neither
        // branch and is ignored.
        if (valor.rfind(prefixo, 0) == 0 &&
            (valor.size() == prefixo.size() || valor[prefixo.size()] == '/')) {
            std::string sufixo = valor.substr(prefixo.size());
            // Leading slashes must go, because joining an absolute path would replace casa:
            // "$HOME/Downloads" leaves "Downloads" to be joined.
            while (!sufixo.empty() && sufixo.front() == '/')
                sufixo.erase(0, 1);
            achado = sufixo.empty() ? casa : casa / sufixo;
        } else if (!valor.empty() && valor.front() == '/') {
            achado = fs::path(valor);
        }
    }
    return achado;
}

}  // namespace

std::string_view nome_pasta_produto() {
    return "telvix";
}

fs::path pasta_temporaria() {
    if (auto p = caminho_absoluto_do_ambiente("TMPDIR"))
        return *p;
    return "/tmp";
}

std::optional<fs::path> pasta_dados_locais() {
    return xdg_ou_pessoal("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> pasta_configuracao() {
    return xdg_ou_pessoal("XDG_CONFIG_HOME", ".config");
}

// Checks the product folder but returns its base, so the caller adds the product name. Nothing is
// returned when this process could neither write nor create that folder.
std::optional<fs::path> pasta_dados_compartilhados() {
    fs::path base = caminho_absoluto_do_ambiente("TELVIX_VAR_LIB").value_or("/var/lib");
    if (!pode_gravar_ou_criar(base / nome_pasta_produto()))
        return std::nullopt;
    return base;
}

// Uses the same base as the shared data but without the write check, so a path comes back even for
// a process that cannot write there.
fs::path arquivo_copias_abertas() {
    return caminho_absoluto_do_ambiente("TELVIX_VAR_LIB").value_or("/var/lib") /
           nome_pasta_produto() / "em-uso";
}

// The environment variable wins, then user-dirs.dirs, then Downloads under HOME. Without HOME the
// last two are both skipped, even if XDG_CONFIG_HOME is set.
std::optional<fs::path> pasta_downloads() {
    if (auto p = caminho_absoluto_do_ambiente("XDG_DOWNLOAD_DIR"))
        return p;
    auto casa = pasta_pessoal();
    if (!casa)
        return std::nullopt;
    if (auto config = pasta_configuracao()) {
        if (auto p = ler_user_dirs(*config / "user-dirs.dirs", *casa))
            return p;
    }
    return *casa / "Downloads";
}

}  // namespace telvix::plataforma
