/*
 * Pins down what an update check accepts: how versions compare, which JSON shapes are read as a
 * manifest, which base64 is canonical and which signatures verify. The first three tests call the
 * functions on literal texts. The signature tests share a fixture that makes a key and a manifest
 * signed with it, then change one input at a time and compare the error text, so a refusal for the
 * wrong reason also fails.
 */
#include "update/manifesto.hpp"
#include "update/tests/chave_teste.hpp"
#include "update/versao.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace telvix;
using namespace telvix::app;

namespace {

TEST(Versao, ComparacaoPorPartes) {
    struct Caso {
        const char* a;
        const char* b;
        bool maior;
    };
    const Caso casos[] = {
        {"1.6.10", "1.6.9", true},
        {"1.7", "1.6.3", true},
        {"1.6.3.0", "1.6.3", true},
        {"1.6.3", "1.6.3", false},
        {"1.6.03", "1.6.3", false},
        {"1.6.2", "1.6.3", false},
        {"1.6.4-beta", "1.6.3", false},
        {"v1.6.4", "1.6.3", false},
        {"1.6.", "1.6.3", false},
        {"+2", "1.6.3", true},
        {"+", "1.6.3", false},
        {" 1.7", "1.6.3", false},
        {"18446744073709551615", "1", true},
        {"18446744073709551616", "1", false},
        {"2", "", false},
        {"1.7", "x", false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(versao_maior(c.a, c.b), c.maior) << c.a << " vs " << c.b;
    EXPECT_EQ(partes_versao("01.+2.3"), (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(Manifesto, FormasAceitasERecusadas) {
    auto obj = ler_manifesto(
        R"({"versao":"1.7","url":"https://h/x","sha256":"ab","assinatura":"s","extra":1})");
    ASSERT_TRUE(obj);
    EXPECT_EQ(*obj, (Manifesto{"1.7", "https://h/x", "ab", "s"}));
    // The array form has no names, so position decides: version, URL, hash, signature. The blanks
    // around the array are part of the test.
    auto lista = ler_manifesto(R"( ["1.7","https://h/x","ab","s"] )");
    ASSERT_TRUE(lista);
    EXPECT_EQ(*lista, *obj);
    // Texts are kept exactly as received.
    EXPECT_EQ(
        ler_manifesto(R"({"versao":" 1.7 ","url":"u","sha256":"AB","assinatura":"s"})")->versao,
        " 1.7 ");

    // In order: a repeated key, a missing field, a number where text is required, arrays one short
    // and one too long, text after the object, a bare string and empty input.
    for (const char* ruim : {
             R"({"versao":"1.7","versao":"1.8","url":"u","sha256":"a","assinatura":"s"})",
             R"({"url":"u","sha256":"a","assinatura":"s"})",
             R"({"versao":17,"url":"u","sha256":"a","assinatura":"s"})",
             R"(["1.7","u","a"])",
             R"(["1.7","u","a","s","e"])",
             R"({"versao":"1.7","url":"u","sha256":"a","assinatura":"s"} x)",
             R"("1.7")",
             "",
         })
        EXPECT_FALSE(ler_manifesto(ruim)) << ruim;
}

TEST(Base64, SoAFormaCanonica) {
    EXPECT_EQ(decodificar_base64("YWJj"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(decodificar_base64("YQ=="), (std::vector<std::uint8_t>{'a'}));
    EXPECT_EQ(decodificar_base64(""), std::vector<std::uint8_t>{});
    // "YR==" would decode to the same 'a' as "YQ==", but R is 010001 and its four low bits are
    // left over and not zero. The others have missing, misplaced or excess padding, a space, or
    // the URL-safe '-'.
    for (const char* ruim : {"YQ", "YQ=", "YR==", "YWI=YWJj", "YW J", "YWJ-", "Y===", "=YWJ"})
        EXPECT_FALSE(decodificar_base64(ruim)) << ruim;
}

struct Assinatura : ::testing::Test {
    // Must stay declared before m, whose initializer signs with this key.
    teste::ChaveTeste chave;
    Manifesto m = chave.assinar(
        Manifesto{"1.6.4", "https://h/telvix_1.6.4_amd64.deb", std::string(64, 'a'), ""});
};

TEST_F(Assinatura, ManifestoAssinadoConfere) {
    EXPECT_EQ(texto_assinado(m), "telvix-update-v1\n1.6.4\nhttps://h/telvix_1.6.4_amd64.deb\n" +
                                     std::string(64, 'a') + "\n");
    // 64 signature bytes make 22 groups of four characters, the last one ending in "==".
    EXPECT_EQ(m.assinatura.size(), 88u);
    EXPECT_TRUE(verificar_assinatura_manifesto(m, chave.publica()));
}

TEST_F(Assinatura, QualquerByteAlteradoRecusa) {
    auto alterados = std::vector<Manifesto>(4, m);
    alterados[0].versao = "1.6.5";
    alterados[1].url += "x";
    // Both spellings denote the same hash value, but the signature covers the text, so the case
    // matters.
    alterados[2].sha256 = std::string(64, 'A');  // only the letter case
    alterados[3].sha256 += "\n";
    for (const auto& a : alterados) {
        auto r = verificar_assinatura_manifesto(a, chave.publica());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().texto(), TEXTO_NAO_ASSINADO);
    }
    teste::ChaveTeste outra;
    EXPECT_EQ(verificar_assinatura_manifesto(m, outra.publica()).error().texto(),
              TEXTO_NAO_ASSINADO);
}

TEST_F(Assinatura, FormaDaAssinaturaEDaChave) {
    auto bytes = chave.assinar_bytes(texto_assinado(m));
    auto com = [&](std::string assinatura) {
        auto c = m;
        c.assinatura = std::move(assinatura);
        return c;
    };
    auto sem_padding = m.assinatura.substr(0, 86);
    // The last character before "==" keeps 4 unused bits; setting one is not canonical.
    const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    auto nao_canonica = m.assinatura;
    // 85 characters carry 510 of the 512 bits, so the 86th holds two bits and can only be A, Q, g
    // or w. The next letter in the alphabet therefore exists and changes only unused bits.
    nao_canonica[85] = alfabeto[alfabeto.find(nao_canonica[85]) + 1];
    std::vector<std::uint8_t> curta(bytes.begin(), bytes.begin() + 63);
    // 65 bytes also encode to 88 characters, so the length of the text alone cannot tell this
    // signature from a good one.
    auto longa = bytes;
    longa.push_back(0);
    for (const auto& a :
         {sem_padding, nao_canonica, codificar_base64(curta), codificar_base64(longa)})
        EXPECT_EQ(verificar_assinatura_manifesto(com(a), chave.publica()).error().texto(),
                  TEXTO_ASSINATURA_INVALIDA)
            << a;

    auto chave_curta = codificar_base64(std::vector<std::uint8_t>(31, 1));
    EXPECT_EQ(verificar_assinatura_manifesto(m, chave_curta).error().texto(), TEXTO_CHAVE_INVALIDA);
    EXPECT_EQ(verificar_assinatura_manifesto(m, "não é base64").error().texto(),
              TEXTO_CHAVE_INVALIDA);
    // The key is checked before the signature.
    EXPECT_EQ(verificar_assinatura_manifesto(com("x"), chave_curta).error().texto(),
              TEXTO_CHAVE_INVALIDA);
}

}  // namespace
