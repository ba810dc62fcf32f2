/*
 * Checks UTF-8 validation, cutting and repair, then the limited JSON reader, each against fixed
 * inputs with no shared state.
 */
#include <telvix/core/json_limitado.hpp>
#include <telvix/core/utf8.hpp>

#include <gtest/gtest.h>

using namespace telvix;

TEST(Utf8, Validade) {
    for (std::string_view s : {"", "abc", "ç€😀", "\x7f"}) {
        EXPECT_TRUE(utf8_valido(s)) << s;
    }
    // In order: a lead byte with nothing after it, one followed by a non-continuation byte, an
    // overlong form, a surrogate, a code point above U+10FFFF, a byte UTF-8 never uses, and a
    // stray continuation byte.
    for (std::string_view s :
         {"\xc3", "\xc3\x28", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\x80"}) {
        EXPECT_FALSE(utf8_valido(s));
    }
}

TEST(Utf8, CorteNuncaPartemUmCaractere) {
    std::string_view s = "a€b";  // 1 + 3 + 1 bytes
    EXPECT_EQ(corte_utf8(s, 10), 5u);
    EXPECT_EQ(corte_utf8(s, 5), 5u);
    EXPECT_EQ(corte_utf8(s, 4), 4u);
    // The euro sign fills bytes 1 to 3, so a limit of 3 or 2 falls inside it and the cut moves
    // back to 1.
    EXPECT_EQ(corte_utf8(s, 3), 1u);
    EXPECT_EQ(corte_utf8(s, 2), 1u);
    EXPECT_EQ(corte_utf8(s, 1), 1u);
    EXPECT_EQ(corte_utf8(s, 0), 0u);
}

TEST(Utf8, SubstituicaoDeSequenciasInvalidas) {
    EXPECT_EQ(utf8_substituindo_invalidos("a\xffz"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(utf8_substituindo_invalidos("ção"), "ção");
}

TEST(JsonLimitado, ProfundidadeEspacosEMarcaDeOrdem) {
    auto aninhado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // Nesting of 128 is the deepest accepted; 129 is refused.
    EXPECT_TRUE(ler_json_limitado(aninhado(128)).has_value());
    EXPECT_FALSE(ler_json_limitado(aninhado(129)).has_value());
    EXPECT_FALSE(ler_json_limitado(aninhado(100000)).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(ler_json_limitado(R"({"a":")" + std::string(300, '[') + R"(\""})").has_value());
    EXPECT_TRUE(ler_json_limitado(" \t\r\n{\"t\":1}\n ").has_value());
    EXPECT_FALSE(ler_json_limitado(R"({"t":1}x)").has_value());
    EXPECT_FALSE(ler_json_limitado(R"({"t":1}{})").has_value());
    // A leading byte order mark is refused, unlike the surrounding whitespace above.
    EXPECT_FALSE(ler_json_limitado("\xEF\xBB\xBF{}").has_value());
    EXPECT_FALSE(ler_json_limitado("").has_value());
    EXPECT_FALSE(ler_json_limitado("{\"a\":\"\xff\"}").has_value());
}
