/*
 * Turns the text of a relative path into checked components and joins a relative path to a base
 * folder without leaving it. sanear_caminho_relativo refuses with a reason or returns a
 * CaminhoRelativo, which can be rendered as a filesystem path or as text. juntar_caminho_seguro
 * does not rely on that step and examines the path it is given again. The naming rules are those
 * of Windows, whatever the platform. The checks work on the text alone and never consult the file
 * system.
 */
#include "transferencia/caminhos.hpp"

#include <telvix/core/utf8.hpp>

#include <algorithm>
#include <array>

namespace telvix::app {

namespace {

bool letra_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char minuscula_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first, so std::equal cannot read past the end of b. Folding covers ASCII
// letters alone and does not depend on the locale.
bool igual_sem_caixa(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return minuscula_ascii(x) == minuscula_ascii(y);
           });
}

bool caractere_proibido(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters without this cast. The colon is not listed below because sanear_caminho_relativo
    // reports it under a reason of its own.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
        return true;
    }
    switch (c) {
        case '"':
        case '*':
        case '/':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

// Both count on every platform, although a backslash is an ordinary character in a POSIX file
// name.
bool separador(char c) {
    return c == '/' || c == '\\';
}

// A component that stands for itself and nothing else once joined to a folder.
bool nome_simples(std::string_view c) {
    return !c.empty() && c != "." && c != ".." &&
           std::none_of(c.begin(), c.end(), [](char x) { return separador(x) || x == '\0'; });
}

}  // namespace

std::string_view texto_motivo_caminho(MotivoCaminho motivo) {
    // Indexed by the enum's value, so the order here must follow MotivoCaminho. A new reason needs
    // its text at the same position.
    static constexpr std::array<std::string_view, 13> textos = {"vazio",
                                                                "componente_vazio",
                                                                "absoluto",
                                                                "unc",
                                                                "letra_de_unidade",
                                                                "travessia",
                                                                "fluxo_alternativo",
                                                                "nome_reservado",
                                                                "caractere_invalido",
                                                                "termina_em_ponto_ou_espaco",
                                                                "muito_longo",
                                                                "muito_profundo",
                                                                "escapou_do_destino"};
    auto i = static_cast<std::size_t>(motivo);
    // A value beyond the table falls back to a valid text instead of reading out of bounds.
    return i < textos.size() ? textos[i] : "travessia";
}

std::filesystem::path CaminhoRelativo::caminho() const {
    std::filesystem::path p;
    for (const auto& c : componentes) {
        p /= c;
    }
    return p;
}

// Joins with a backslash whichever separator the input used: "a/b" comes back as a\b.
std::string CaminhoRelativo::texto() const {
    std::string t;
    for (std::size_t i = 0; i < componentes.size(); ++i) {
        if (i > 0) {
            t.push_back('\\');
        }
        t += componentes[i];
    }
    return t;
}

// Expects the name without its extension; the caller cuts it at the first dot.
bool nome_reservado(std::string_view nome) {
    static constexpr std::array<std::string_view, 4> simples = {"con", "prn", "aux", "nul"};
    for (auto r : simples) {
        if (igual_sem_caixa(nome, r)) {
            return true;
        }
    }
    // The length test admits COM1 to COM9 and LPT1 to LPT9, but not "com10"; "com0" fails the
    // digit range.
    if (nome.size() == 4 &&
        (igual_sem_caixa(nome.substr(0, 3), "com") || igual_sem_caixa(nome.substr(0, 3), "lpt"))) {
        return nome[3] >= '1' && nome[3] <= '9';
    }
    return false;
}

std::expected<CaminhoRelativo, MotivoCaminho> sanear_caminho_relativo(std::string_view t) {
    using M = MotivoCaminho;
    if (t.empty()) {
        return std::unexpected(M::Vazio);
    }
    // The limits count bytes, not characters, so accented names reach them sooner.
    if (t.size() > LIMITE_BYTES_CAMINHO) {
        return std::unexpected(M::MuitoLongo);
    }
    // Goes before the single separator test, which would also match and report Absoluto.
    if (t.starts_with("\\\\") || t.starts_with("//")) {
        return std::unexpected(M::Unc);
    }
    if (separador(t[0])) {
        return std::unexpected(M::Absoluto);
    }
    // "C:x" would be refused later for its colon; testing here gives the more exact reason.
    if (t.size() >= 2 && t[1] == ':' && letra_ascii(t[0])) {
        return std::unexpected(M::LetraDeUnidade);
    }

    std::vector<std::string_view> partes;
    std::size_t inicio = 0;
    // Runs one step past the end to close the last component. A trailing or doubled separator
    // yields an empty one: "a/b/" splits into "a", "b" and "", refused below as ComponenteVazio.
    for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || separador(t[i])) {
            partes.push_back(t.substr(inicio, i - inicio));
            inicio = i + 1;
        }
    }
    if (partes.size() > LIMITE_COMPONENTES_CAMINHO) {
        return std::unexpected(M::MuitoProfundo);
    }

    CaminhoRelativo r;
    for (auto c : partes) {
        if (c.empty()) {
            return std::unexpected(M::ComponenteVazio);
        }
        if (c.size() > LIMITE_BYTES_COMPONENTE) {
            return std::unexpected(M::MuitoLongo);
        }
        // Has to precede the trailing dot test, which would otherwise report ".." as
        // TerminaEmPontoOuEspaco.
        if (c == "." || c == "..") {
            return std::unexpected(M::Travessia);
        }
        if (c.find(':') != std::string_view::npos) {
            return std::unexpected(M::FluxoAlternativo);
        }
        if (std::any_of(c.begin(), c.end(), caractere_proibido)) {
            return std::unexpected(M::CaractereInvalido);
        }
        // Windows drops trailing dots and spaces, so "a." would end up naming the file "a".
        if (c.back() == '.' || c.back() == ' ') {
            return std::unexpected(M::TerminaEmPontoOuEspaco);
        }
        // Windows reserves device names even with an extension: "nul.tar.gz" is tested as "nul".
        // With no dot, substr takes the whole component.
        if (nome_reservado(c.substr(0, c.find('.')))) {
            return std::unexpected(M::NomeReservado);
        }
        r.componentes.emplace_back(c);
    }
    // The loop has already ensured this. It restates what callers rely on, should the tests above
    // ever change.
    if (!std::all_of(r.componentes.begin(), r.componentes.end(),
                     [](const std::string& c) { return nome_simples(c); })) {
        return std::unexpected(M::Travessia);
    }
    return r;
}

std::expected<std::filesystem::path, MotivoCaminho> juntar_caminho_seguro(
    const std::filesystem::path& base, const std::filesystem::path& relativo) {
    // Joining a rooted path with / would discard the base altogether.
    if (relativo.has_root_path()) {
        return std::unexpected(MotivoCaminho::Travessia);
    }
    // A trailing separator shows up as an empty last component and is refused. An empty relative
    // path has no components and yields the base itself.
    for (const auto& c : relativo) {
        if (!nome_simples(c.native())) {
            return std::unexpected(MotivoCaminho::Travessia);
        }
    }
    auto junto = base / relativo;
    // Component by component, the result must begin with the base.
    auto b = base.begin();
    auto j = junto.begin();
    for (; b != base.end(); ++b, ++j) {
        // "/d/x/" iterates as "/", "d", "x" and "", while the joined path has the next name in
        // that last place. Comparing them would refuse a valid result.
        if (b->empty() && std::next(b) == base.end()) {
            break;  // a base written with a trailing separator
        }
        // The end is tested first, so j is not dereferenced past the last component.
        if (j == junto.end() || *b != *j) {
            return std::unexpected(MotivoCaminho::EscapouDoDestino);
        }
    }
    return junto;
}

std::string nome_do_arquivo(const std::filesystem::path& caminho) {
    auto nome = caminho.filename();
    if (nome.empty() && caminho.has_relative_path()) {
        // "a/b/": the name is the component before the trailing separator.
        nome = caminho.parent_path().filename();
    }
    // Paths such as "/" or ".." have no name of their own, so the whole path is returned instead.
    if (nome.empty() || nome == "." || nome == "..") {
        return utf8_substituindo_invalidos(caminho.native());
    }
    // File names on disk may hold bytes that are not UTF-8; the result is valid text, so it may
    // differ from the real name and should not be used to open the file.
    return utf8_substituindo_invalidos(nome.native());
}

}  // namespace telvix::app
