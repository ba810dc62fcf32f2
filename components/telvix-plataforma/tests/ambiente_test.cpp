/*
 * Checks how environment variables are read, set and removed, and which byte strings pass as
 * UTF-8. The first two tests use the same process-wide variable, and each puts it in the state it
 * needs before checking.
 */
#include <telvix/plataforma/ambiente.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace telvix::plataforma;
using Estado = LeituraAmbiente::Estado;

TEST(Ambiente, AusenteInvalidaEValorSaoDistintos) {
    ::unsetenv("TELVIX_TESTE_AMB");
    EXPECT_EQ(ler_variavel_ambiente("TELVIX_TESTE_AMB").estado, Estado::Ausente);

    ::setenv("TELVIX_TESTE_AMB", "", 1);
    // A variable set to nothing still has a value; it must not be confused with an absent one.
    auto vazia = ler_variavel_ambiente("TELVIX_TESTE_AMB");
    EXPECT_EQ(vazia.estado, Estado::Valor);
    EXPECT_EQ(vazia.valor, "");

    ::setenv("TELVIX_TESTE_AMB", "ol\xc3\xa1", 1);
    auto ola = ler_variavel_ambiente("TELVIX_TESTE_AMB");
    EXPECT_EQ(ola.estado, Estado::Valor);
    EXPECT_EQ(ola.valor, "olá");

    ::setenv("TELVIX_TESTE_AMB", "\xff\xfe", 1);
    // The bytes FF and FE never occur in UTF-8. The text stays empty, so no half-converted value
    // leaks out.
    auto ruim = ler_variavel_ambiente("TELVIX_TESTE_AMB");
    EXPECT_EQ(ruim.estado, Estado::Invalida);
    EXPECT_EQ(ruim.valor, "");
}

TEST(Ambiente, RemoverTiraDoAmbienteDoProcesso) {
    ASSERT_TRUE(definir_variavel_ambiente("TELVIX_TESTE_AMB", "x"));
    EXPECT_STREQ(std::getenv("TELVIX_TESTE_AMB"), "x");
    remover_variavel_ambiente("TELVIX_TESTE_AMB");
    EXPECT_EQ(std::getenv("TELVIX_TESTE_AMB"), nullptr);
    remover_variavel_ambiente("TELVIX_TESTE_AMB");  // already gone: nothing happens
}

TEST(Ambiente, NomesInaceitaveis) {
    EXPECT_FALSE(definir_variavel_ambiente("", "x"));
    // The environment stores "name=value", so a name holding '=' could not be told from its value.
    EXPECT_FALSE(definir_variavel_ambiente("A=B", "x"));
    EXPECT_EQ(ler_variavel_ambiente("").estado, Estado::Ausente);
}

// The rejected rows include C0 AF, which would decode to 2F, a plain '/', in two bytes, and F4 90
// 80 80, which would be 110000 hex, one past the last code point. The last row gives its length
// because a bare literal would end at the NUL.
TEST(Utf8, Tabela) {
    struct Caso {
        std::string texto;
        bool valido;
    } casos[] = {
        {"", true},
        {"abc", true},
        {"\xc3\xa7", true},           // ç
        {"\xe2\x80\x94", true},       // —
        {"\xf0\x9f\x98\x80", true},   // U+1F600
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong, 3 bytes
        {"\xed\xa0\x80", false},      // surrogate D800
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation
        {"\xff", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : casos)
        EXPECT_EQ(utf8_valido(c.texto), c.valido) << c.texto;
}
