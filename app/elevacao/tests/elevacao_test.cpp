/*
 * Checks the quoting against a table of arguments and expected texts, the root check against the
 * test's own process, and the relaunch against a PATH without pkexec. The relaunch test changes
 * the PATH of the whole process, so it puts the old value back before the first assertion that
 * could end it.
 */
#include "elevacao/elevacao.hpp"

#include <telvix/plataforma/ambiente.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace telvix::app;
namespace plataforma = telvix::plataforma;

TEST(CitarArgumentoWindows, Tabela) {
    struct Caso {
        std::string_view arg;
        std::string_view esperado;
    } casos[] = {
        {"simples", "simples"},
        {"", "\"\""},
        {"com espaço", "\"com espaço\""},
        {"tab\there", "\"tab\there\""},
        {"a\"b", "\"a\\\"b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\pasta\\", "C:\\pasta\\"},                    // no quotes: backslashes stay
        {"C:\\minha pasta\\", "\"C:\\minha pasta\\\\\""},  // doubled before the closing quote
        {"x\\\"y", "\"x\\\\\\\"y\""},                      // n backslashes + quote: 2n+1 then quote
        {"--host-pid", "--host-pid"},
        {"\\\\.\\pipe\\telvix", "\\\\.\\pipe\\telvix"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(citar_argumento_windows(c.arg), c.esperado) << c.arg;
}

TEST(ProcessoElevado, ProprioProcesso) {
    EXPECT_EQ(processo_elevado(static_cast<std::uint32_t>(::getpid())), ::geteuid() == 0);
    // No process has this id, so the lookup fails and the answer must be false.
    EXPECT_FALSE(processo_elevado(0xFFFFFFFFu));
}

TEST(RelancarElevado, SemPkexecFalhaComOTextoDoDesenho) {
    auto vazia = std::filesystem::temp_directory_path() /
                 ("telvix-sem-pkexec-" + std::to_string(::getpid()));
    // With this empty folder as the whole PATH no pkexec can be found, so the test never opens a
    // real authentication prompt.
    std::filesystem::create_directories(vazia);
    auto antes = plataforma::ler_variavel_ambiente("PATH");
    plataforma::definir_variavel_ambiente("PATH", vazia.string());
    auto r = relancar_elevado();
    plataforma::definir_variavel_ambiente("PATH", antes.valor);
    std::filesystem::remove_all(vazia);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "elevação recusada na autenticação de administrador");
}
