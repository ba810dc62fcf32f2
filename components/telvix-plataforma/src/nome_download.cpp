/*
 * Turns a suggested download name into a single plain file name and derives numbered variants of
 * it. The cleaning runs in a fixed order: drop the path, filter control bytes, trim the ends,
 * shorten, then fall back to a default. Shortening and numbering find the extension with the same
 * helper.
 */
#include <telvix/plataforma/download.hpp>

#include <telvix/core/utf8.hpp>

namespace telvix::plataforma {

namespace {

constexpr std::size_t TAMANHO_MAXIMO = 200;
constexpr std::size_t EXTENSAO_MAXIMA = 32;

bool branco(char c) {
    return c == ' ' || c == '\t';
}

// Where the extension starts ('.' included), or npos: a dot after the first character.
std::size_t inicio_extensao(std::string_view nome) {
    auto p = nome.rfind('.');
    return p == std::string_view::npos || p == 0 ? std::string_view::npos : p;
}

}  // namespace

std::string nome_download_seguro(std::string_view sugerido) {
    auto barra = sugerido.find_last_of("/\\");
    if (barra != std::string_view::npos)
        sugerido.remove_prefix(barra + 1);
    std::string nome;
    for (char c : sugerido) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        nome += c;
    }
    // Runs after the control bytes are gone, so none of them can shield a leading dot. A name such
    // as ".." becomes empty here and ends as "download".
    std::size_t ini = 0;
    while (ini < nome.size() && (nome[ini] == '.' || branco(nome[ini])))
        ++ini;
    nome.erase(0, ini);
    while (!nome.empty() && branco(nome.back()))
        nome.pop_back();
    // Sizes are in bytes: 300 bytes ending in ".pdf" keep at most 196 of the base plus the 4 of
    // the extension.
    if (nome.size() > TAMANHO_MAXIMO) {
        std::string_view v(nome);
        auto p = inicio_extensao(v);
        std::string_view ext = p != std::string_view::npos && v.size() - p <= EXTENSAO_MAXIMA
                                   ? v.substr(p)
                                   : std::string_view();
        std::string_view base = v.substr(0, v.size() - ext.size());
        nome = std::string(base.substr(0, corte_utf8(base, TAMANHO_MAXIMO - ext.size()))) +
               std::string(ext);
    }
    if (nome.empty())
        return "download";
    return nome;
}

std::string nome_download_numerado(std::string_view nome, int n) {
    if (n <= 0)
        return std::string(nome);
    // Without an extension p is npos and base takes the whole name; "a.tar.gz" with 2 gives "a.tar
    // (2).gz".
    auto p = inicio_extensao(nome);
    std::string_view base = nome.substr(0, p);
    std::string_view ext = p == std::string_view::npos ? std::string_view() : nome.substr(p);
    return std::string(base) + " (" + std::to_string(n) + ")" + std::string(ext);
}

}  // namespace telvix::plataforma
