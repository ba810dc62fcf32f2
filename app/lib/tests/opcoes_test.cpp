/*
 * Checks the command-line lookup: the value after an option, the presence of a flag, and the
 * parsing of the host pid. The tables pass argument lists or texts straight to the functions, so
 * no real process arguments are involved. An absent result is kept apart from an empty value or a
 * zero pid.
 */
#include "lib/opcoes.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace telvix::app;

namespace {
std::vector<std::string> args(std::initializer_list<const char*> l) {
    return std::vector<std::string>(l.begin(), l.end());
}
}  // namespace

TEST(ValorDaOpcao, Tabela) {
    struct Caso {
        std::vector<std::string> argumentos;
        const char* opcao;
        // The argument right after the first match is taken as it is, even when it is empty or
        // looks like another option: "--host-pid" followed by "--atender" gives "--atender". With
        // a repeated option the first one wins.
        std::optional<std::string> esperado;
    } casos[] = {
        {args({"telvix", "--input-helper", "\\\\.\\pipe\\x"}), "--input-helper", "\\\\.\\pipe\\x"},
        {args({"telvix", "--input-helper"}), "--input-helper", std::nullopt},  // last argument
        {args({"telvix"}), "--input-helper", std::nullopt},
        {args({"telvix", "--input-helper", "a", "--input-helper", "b"}), "--input-helper", "a"},
        {args({"telvix", "--INPUT-HELPER", "a"}), "--input-helper", std::nullopt},  // case
        {args({"telvix", "--input-helper=a"}), "--input-helper", std::nullopt},     // whole arg
        {args({"telvix", " --input-helper", "a"}), "--input-helper", std::nullopt},
        {args({"--input-helper", "p", "x"}), "--input-helper", "p"},  // the program path counts
        {args({"telvix", "--host-pid", ""}), "--host-pid", ""},
        {args({"telvix", "--host-pid", "--atender"}), "--host-pid", "--atender"},
        {args({}), "--host-pid", std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(valor_da_opcao(c.opcao, c.argumentos), c.esperado) << c.opcao;
}

TEST(TemOpcao, AtenderEBackgroundEmQualquerPosicao) {
    EXPECT_TRUE(tem_opcao("--atender", args({"telvix", "--atender"})));
    EXPECT_TRUE(tem_opcao("--atender", args({"--atender"})));
    EXPECT_TRUE(tem_opcao("--background", args({"telvix", "x", "--background", "y"})));
    EXPECT_FALSE(tem_opcao("--atender", args({"telvix", "--Atender"})));
    // Only a whole argument counts; sharing the beginning with the option is not enough.
    EXPECT_FALSE(tem_opcao("--atender", args({"telvix", "--atender2"})));
    EXPECT_FALSE(tem_opcao("--atender", args({})));
}

TEST(HostPid, Tabela) {
    struct Caso {
        std::optional<std::string_view> valor;
        // Decimal only, with at most one leading plus and no blanks. Leading zeros do not mean
        // octal, so "007" gives 7. 4294967295 is the largest 32-bit value, and one more gives no
        // result instead of wrapping to 0.
        std::optional<std::uint32_t> esperado;
    } casos[] = {
        {"1234", 1234u},
        {"+1234", 1234u},
        {"0", 0u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"١٢", std::nullopt},  // non-ASCII digits
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(interpretar_host_pid(c.valor), c.esperado) << (c.valor ? *c.valor : "<nada>");
}
