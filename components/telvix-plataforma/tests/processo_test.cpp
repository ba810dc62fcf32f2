/*
 * Checks the process id, the executable's path and the command-line arguments, which come from the
 * system unless the program registered its own. Registration lasts for the whole process, so the
 * test without it relies on running in a separate process.
 */
#include <telvix/plataforma/processo.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace telvix::plataforma;

TEST(Processo, IdECaminhoDoExecutavel) {
    EXPECT_EQ(id_processo(), static_cast<std::uint32_t>(::getpid()));
    auto exe = caminho_executavel();
    ASSERT_TRUE(exe) << exe.error().texto();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "telvix_plataforma_tests");
}

TEST(Processo, SemRegistroUsaALinhaDeComandoDoSistema) {
    // gtest_discover_tests runs each test with its own --gtest_filter argument.
    const auto& a = argumentos_processo();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a[0].find("telvix_plataforma_tests"), std::string::npos);
}

TEST(Processo, ArgumentosRegistradosUmaVez) {
    const char* primeiro[] = {"/caminho/telvix", "--atender", "", "ção"};
    registrar_argumentos(4, primeiro);
    // The second registration is ignored: four arguments remain, with the empty one and the
    // non-ASCII one intact.
    const char* segundo[] = {"outro"};
    registrar_argumentos(1, segundo);
    const auto& a = argumentos_processo();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], "/caminho/telvix");
    EXPECT_EQ(a[1], "--atender");
    EXPECT_EQ(a[2], "");
    EXPECT_EQ(a[3], "ção");
}
