/*
 * Checks how the program's local identifiers are generated, read back from a file, kept between
 * calls and written to disk. A PastasIsoladas in the file-based tests gives them a fresh temporary
 * folder, so they prepare files by hand, call the function and then compare both the returned
 * value and the bytes left on disk. Reading accepts several UUID spellings and returns the stored
 * text, while a newly created identifier has the lower-case v4 form. When nothing can be stored,
 * an identifier is still returned, marked as not persisted.
 */
#include "lib/identificadores.hpp"
#include "lib/tests/pastas_isoladas.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace telvix;
using namespace telvix::app;
using teste::PastasIsoladas;
namespace fs = std::filesystem;

namespace {
// Fixes the version digit at 4 and the variant digit at 8, 9, a or b. Upper case does not match,
// so this fits generated identifiers and not every text that the file reader accepts.
const std::regex UUID_V4_MINUSCULO(
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
}

TEST(Identificadores, NovoUuidEhV4AleatorioMinusculo) {
    auto a = texto_uuid(novo_uuid_v4());
    auto b = texto_uuid(novo_uuid_v4());
    EXPECT_TRUE(std::regex_match(a, UUID_V4_MINUSCULO)) << a;
    EXPECT_NE(a, b);
}

TEST(Identificadores, LerIdArquivoAceitaFormasPadraoETextoComoGuardado) {
    PastasIsoladas p;
    struct Caso {
        std::string conteudo;
        std::optional<std::string> esperado;
    };
    // Outer blanks are trimmed, including U+00A0 and U+3000, but case, braces and prefix stay as
    // stored. One missing digit, trailing text or an invalid UTF-8 byte rejects the whole content.
    // The last row is a valid identifier behind 70000 spaces, and it is refused although shorter
    // leading blanks are accepted.
    const std::vector<Caso> casos{
        {"  \t67E55044-10B1-426F-9247-BB680E5FE0C8\r\n", "67E55044-10B1-426F-9247-BB680E5FE0C8"},
        {"67e5504410b1426f9247bb680e5fe0c8", "67e5504410b1426f9247bb680e5fe0c8"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8}\n", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
         "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"\u00a067e55044-10b1-426f-9247-bb680e5fe0c8\u3000",
         "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"", std::nullopt},
        {"não é um uuid", std::nullopt},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", std::nullopt},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8 x", std::nullopt},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8\xff", std::nullopt},
        {std::string(70000, ' ') + "67e55044-10b1-426f-9247-bb680e5fe0c8", std::nullopt},
    };
    for (const auto& c : casos) {
        PastasIsoladas::escrever(p / "id", c.conteudo);
        EXPECT_EQ(ler_id_arquivo(p / "id"), c.esperado) << c.conteudo.substr(0, 60);
    }
    // A missing file and a folder in the file's place both read as no identifier.
    EXPECT_EQ(ler_id_arquivo(p / "ausente"), std::nullopt);
    fs::create_directories(p / "pasta");
    EXPECT_EQ(ler_id_arquivo(p / "pasta"), std::nullopt);
}

TEST(Identificadores, LerOuCriarMantemValidoSemReescrever) {
    PastasIsoladas p;
    // The outer blanks and upper case make a rewrite visible: storing the trimmed identifier again
    // would change these bytes.
    const std::string guardado = " 67E55044-10B1-426F-9247-BB680E5FE0C8 \n";
    PastasIsoladas::escrever(p / "u" / "install-id", guardado);
    auto id = ler_ou_criar_id(p / "u", "install-id");
    EXPECT_EQ(id, (IdLocal{"67E55044-10B1-426F-9247-BB680E5FE0C8", true}));
    EXPECT_EQ(PastasIsoladas::ler(p / "u" / "install-id"), guardado);
    EXPECT_FALSE(fs::exists(p / "u" / "install-id.tmp"));
}

TEST(Identificadores, LerOuCriarSubstituiInvalidoECriaPastas) {
    PastasIsoladas p;
    PastasIsoladas::escrever(p / "u" / "install-id", "lixo");
    auto id = ler_ou_criar_id(p / "u", "install-id");
    EXPECT_TRUE(id.persistido);
    EXPECT_TRUE(std::regex_match(id.id, UUID_V4_MINUSCULO));
    // The file holds exactly the returned identifier, with no line break after it.
    EXPECT_EQ(PastasIsoladas::ler(p / "u" / "install-id"), id.id);

    auto novo = ler_ou_criar_id(p / "a" / "b" / "c", "machine-id");
    EXPECT_TRUE(novo.persistido);
    EXPECT_EQ(PastasIsoladas::ler(p / "a" / "b" / "c" / "machine-id"), novo.id);
    EXPECT_EQ(ler_ou_criar_id(p / "a" / "b" / "c", "machine-id"), novo);
}

TEST(Identificadores, PastaQueNaoPodeSerCriadaDaIdNaoPersistidoACadaVez) {
    PastasIsoladas p;
    // A regular file stands where a parent folder is needed, so creation fails whatever
    // permissions the test runs with.
    PastasIsoladas::escrever(p / "arquivo", "");
    auto a = ler_ou_criar_id(p / "arquivo" / "telvix", "install-id");
    auto b = ler_ou_criar_id(p / "arquivo" / "telvix", "install-id");
    EXPECT_FALSE(a.persistido);
    EXPECT_FALSE(b.persistido);
    EXPECT_TRUE(std::regex_match(a.id, UUID_V4_MINUSCULO));
    EXPECT_NE(a.id, b.id);
}

TEST(Identificadores, GravacaoAtomicaUsaIrmaoTmpEODeixaAoFalhar) {
    PastasIsoladas p;
    ASSERT_TRUE(gravar_arquivo_atomico(p / "n" / "install-id", "abc"));
    EXPECT_EQ(PastasIsoladas::ler(p / "n" / "install-id"), "abc");
    // The second text is shorter on purpose: overwriting "abc" in place without truncating would
    // leave "dbc".
    ASSERT_TRUE(gravar_arquivo_atomico(p / "n" / "install-id", "d"));
    EXPECT_EQ(PastasIsoladas::ler(p / "n" / "install-id"), "d");
    EXPECT_FALSE(fs::exists(p / "n" / "install-id.tmp"));

    // A target that cannot be replaced (a non-empty folder): the rename fails, and the temporary
    // sibling, with the extension replaced, stays.
    fs::create_directories(p / "n" / "atualizacao.json" / "dentro");
    auto r = gravar_arquivo_atomico(p / "n" / "atualizacao.json", "{}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().codigo, 0);
    EXPECT_EQ(PastasIsoladas::ler(p / "n" / "atualizacao.tmp"), "{}");

    PastasIsoladas::escrever(p / "arquivo", "");
    // Here the folder itself cannot be created, so the failure does not depend on the rename.
    auto sem_pasta = gravar_arquivo_atomico(p / "arquivo" / "x" / "install-id", "abc");
    ASSERT_FALSE(sem_pasta);
    EXPECT_NE(sem_pasta.error().codigo, 0);
}
