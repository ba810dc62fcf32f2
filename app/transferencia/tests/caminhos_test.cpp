/*
 * Checks the rules that turn a path sent by the other side into components fit for use under a
 * base folder. Tables of inputs pin the refusals, with both the reason and its text code, and the
 * accepted paths with the exact components they split into. The remaining tests cover the
 * reserved-name check on its own, the join that must stay inside the base, and the display name
 * taken from a finished path. Limits are tested from both sides: a length of 240 and a depth of 32
 * pass, 241 and 33 do not.
 */
#include "transferencia/caminhos.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;
using M = MotivoCaminho;

namespace {
// Builds deep paths: 32 times "a/" plus a final "a" is 33 components.
std::string repetir(std::string_view s, std::size_t n) {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}
}  // namespace

TEST(CaminhoRelativo, Recusas) {
    struct Caso {
        std::string caminho;
        MotivoCaminho motivo;
        std::string_view texto;
    };
    // Several rows fix the order of the checks. A run of 241 slashes is too long rather than
    // absolute or UNC, and "..." ends in a dot rather than being a traversal. The row with a NUL
    // passes its length explicitly, since a plain literal would stop at that byte.
    const Caso casos[] = {
        {"", M::Vazio, "vazio"},
        {"a//b", M::ComponenteVazio, "componente_vazio"},
        {"a/", M::ComponenteVazio, "componente_vazio"},
        {"a\\\\b", M::ComponenteVazio, "componente_vazio"},
        {"/a", M::Absoluto, "absoluto"},
        {"\\a", M::Absoluto, "absoluto"},
        {"/\\srv", M::Absoluto, "absoluto"},
        {"\\\\srv\\x", M::Unc, "unc"},
        {"//srv/x", M::Unc, "unc"},
        {"C:x", M::LetraDeUnidade, "letra_de_unidade"},
        {"z:", M::LetraDeUnidade, "letra_de_unidade"},
        {"a/../b", M::Travessia, "travessia"},
        {"..", M::Travessia, "travessia"},
        {"./a", M::Travessia, "travessia"},
        // A letter then ":" is taken as a drive before the component rules run.
        {"a:b", M::LetraDeUnidade, "letra_de_unidade"},
        {"ab:c", M::FluxoAlternativo, "fluxo_alternativo"},
        {"1:x", M::FluxoAlternativo, "fluxo_alternativo"},
        {"pasta/arq.txt:fluxo", M::FluxoAlternativo, "fluxo_alternativo"},
        {"nul.txt", M::NomeReservado, "nome_reservado"},
        {"con.txt", M::NomeReservado, "nome_reservado"},
        {"Com1", M::NomeReservado, "nome_reservado"},
        {"x/lpt9.tar.gz", M::NomeReservado, "nome_reservado"},
        {"AUX", M::NomeReservado, "nome_reservado"},
        {"a?b", M::CaractereInvalido, "caractere_invalido"},
        {"a*b", M::CaractereInvalido, "caractere_invalido"},
        {"a<b", M::CaractereInvalido, "caractere_invalido"},
        {"a>b", M::CaractereInvalido, "caractere_invalido"},
        {"a|b", M::CaractereInvalido, "caractere_invalido"},
        {"a\"b", M::CaractereInvalido, "caractere_invalido"},
        {"a\tb", M::CaractereInvalido, "caractere_invalido"},
        {std::string("a\0b", 3), M::CaractereInvalido, "caractere_invalido"},
        {"a\x1f", M::CaractereInvalido, "caractere_invalido"},
        {"nome.", M::TerminaEmPontoOuEspaco, "termina_em_ponto_ou_espaco"},
        {"nome ", M::TerminaEmPontoOuEspaco, "termina_em_ponto_ou_espaco"},
        {"...", M::TerminaEmPontoOuEspaco, "termina_em_ponto_ou_espaco"},
        {std::string(241, 'a'), M::MuitoLongo, "muito_longo"},
        {std::string(241, '/'), M::MuitoLongo, "muito_longo"},
        {repetir("a/", 32) + "a", M::MuitoProfundo, "muito_profundo"},
    };
    for (const auto& c : casos) {
        auto r = sanear_caminho_relativo(c.caminho);
        // Stops the test on an accepted path, because the lines below read error(), which needs a
        // failed result.
        ASSERT_FALSE(r.has_value()) << c.caminho;
        EXPECT_EQ(r.error(), c.motivo) << c.caminho;
        EXPECT_EQ(texto_motivo_caminho(r.error()), c.texto) << c.caminho;
    }
    // A component over 255 bytes inside a path of at most 240 cannot happen; the component
    // limit is still checked on its own.
    EXPECT_EQ(texto_motivo_caminho(M::EscapouDoDestino), "escapou_do_destino");
}

TEST(CaminhoRelativo, Aceitos) {
    struct Caso {
        std::string caminho;
        std::vector<std::string> componentes;
    };
    // Both slashes separate components, and a name is reserved only as an exact match: "con .txt"
    // passes because of the space before its dot.
    const Caso casos[] = {
        {"a", {"a"}},
        {"Pasta\\sub/arquivo.txt", {"Pasta", "sub", "arquivo.txt"}},
        {"CON1/COM0/xCON/lpt", {"CON1", "COM0", "xCON", "lpt"}},
        {".oculto", {".oculto"}},
        {"a..b", {"a..b"}},
        {"ação ☃/日本", {"ação ☃", "日本"}},
        {"con .txt", {"con .txt"}},
        {std::string(240, 'a'), {std::string(240, 'a')}},
    };
    for (const auto& c : casos) {
        auto r = sanear_caminho_relativo(c.caminho);
        // The message is evaluated only when the assertion fails, so error() is not read on a good
        // result.
        ASSERT_TRUE(r.has_value()) << c.caminho << ": " << texto_motivo_caminho(r.error());
        EXPECT_EQ(r->componentes, c.componentes);
    }
    // 31 times "a/" plus "a" gives 32 components, the deepest path accepted.
    auto fundo = repetir("a/", 31) + "a";
    auto r = sanear_caminho_relativo(fundo);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->componentes.size(), 32u);
    EXPECT_EQ(r->caminho(), std::filesystem::path(fundo));

    auto dois = sanear_caminho_relativo("Pasta/x.txt");
    // The text form joins with backslashes whatever separator came in, while caminho() gives a
    // path for the file system.
    EXPECT_EQ(dois->texto(), "Pasta\\x.txt");
    EXPECT_EQ(dois->caminho(), std::filesystem::path("Pasta/x.txt"));
}

TEST(CaminhoRelativo, NomesReservados) {
    for (auto n : {"CON", "prn", "Aux", "nUl", "COM1", "com9", "LPT1", "lpt9"}) {
        EXPECT_TRUE(nome_reservado(n)) << n;
    }
    // Only the digits 1 to 9 make a port name reserved. "con.txt" is false here although the
    // sanitiser refuses it, so the extension has to be cut off before this check.
    for (auto n : {"COM0", "LPT0", "COM10", "CON1", "xCON", "", "CO", "COMA", "con.txt"}) {
        EXPECT_FALSE(nome_reservado(n)) << n;
    }
}

TEST(JuntarCaminhoSeguro, FicaDentroDaBase) {
    namespace fs = std::filesystem;
    auto ok = juntar_caminho_seguro("/tmp/destino", "pasta/a.txt");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, fs::path("/tmp/destino/pasta/a.txt"));
    // A trailing slash on the base makes no difference to the result.
    ok = juntar_caminho_seguro("/tmp/destino/", "a");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, fs::path("/tmp/destino/a"));

    // "a/./b" and "." would stay inside the base and are refused all the same. An absolute path
    // matters because joining one with the path operator would discard the base.
    for (auto rel : {"../x", "a/../../x", "/etc/passwd", "a/./b", "."}) {
        auto r = juntar_caminho_seguro("/tmp/destino", rel);
        ASSERT_FALSE(r.has_value()) << rel;
        EXPECT_EQ(r.error(), M::Travessia) << rel;
    }
}

TEST(NomeDoArquivo, UltimoComponenteApenas) {
    EXPECT_EQ(nome_do_arquivo("/home/ana/Downloads/Telvix"), "Telvix");
    EXPECT_EQ(nome_do_arquivo("/home/ana/Pasta/"), "Pasta");
    EXPECT_EQ(nome_do_arquivo("/"), "/");
    // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The name goes into
    // a JSON event, and the JSON library rejects invalid UTF-8 when it serialises.
    EXPECT_EQ(nome_do_arquivo("/home/ana/ru\xffim"), "ru\xEF\xBF\xBDim");
}
