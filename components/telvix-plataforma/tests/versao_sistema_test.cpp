#include <telvix/plataforma/versao_sistema.hpp>

#include <gtest/gtest.h>

using namespace telvix::plataforma;

TEST(VersaoSistema, LinuxSempreAtendeAoMinimo) {
    auto v = consultar_versao_sistema();
    // Ends the test here on failure, because the checks below dereference the result.
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->abaixo_do_minimo);
    EXPECT_GE(v->maior, 3u);
    EXPECT_TRUE(v->descricao.starts_with("Linux "));
}

// The rule takes a plain number, so it is checked without Windows; the limit falls between 9 and
// 10.
TEST(VersaoSistema, RegraDoWindows) {
    EXPECT_TRUE(windows_abaixo_do_minimo(6));
    EXPECT_TRUE(windows_abaixo_do_minimo(9));
    EXPECT_FALSE(windows_abaixo_do_minimo(10));  // Windows 10 and 11 both report 10
}
