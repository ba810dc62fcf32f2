/*
 * Checks where the installation markers are looked for, first for the machine and then for the
 * user, and what counts as one being present. The user's path follows XDG_CONFIG_HOME and HOME, so
 * tests that depend on them set them first.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/instalacao.hpp>

#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;

TEST(Instalacao, MarcadoresNaOrdemMaquinaDepoisUsuario) {
    PastaTemporaria cfg;
    definir_variavel_ambiente("XDG_CONFIG_HOME", cfg.caminho().string());
    auto m = marcadores_installed();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], "/etc/telvix/installed");
    EXPECT_EQ(m[1], cfg.caminho() / "telvix" / "installed");
}

TEST(Instalacao, SemXdgConfigHomeUsaPontoConfigDaPastaPessoal) {
    // It has to be removed, since HOME is used only in its absence and an earlier test in the same
    // process may have set it.
    remover_variavel_ambiente("XDG_CONFIG_HOME");
    definir_variavel_ambiente("HOME", "/home/fulano");
    auto m = marcadores_installed();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1], "/home/fulano/.config/telvix/installed");
}

TEST(Instalacao, QualquerMarcadorQueExistaContaDeQualquerTipo) {
    PastaTemporaria d;
    std::vector<std::filesystem::path> m{d / "maquina", d / "usuario"};
    EXPECT_FALSE(algum_marcador_presente(m));
    std::ofstream(d / "usuario").flush();  // empty file in the user's place only
    EXPECT_TRUE(algum_marcador_presente(m));
    std::filesystem::remove(d / "usuario");
    std::filesystem::create_directory(d / "maquina");  // any type counts
    EXPECT_TRUE(algum_marcador_presente(m));
    std::filesystem::remove(d / "maquina");
    // Nothing named "nada" exists, so a check that followed the link would wrongly find no marker.
    std::filesystem::create_symlink(d / "nada", d / "maquina");  // even a dangling link
    EXPECT_TRUE(algum_marcador_presente(m));
}

TEST(Instalacao, MarcadorDoUsuarioValeQuandoNaoHaDaMaquina) {
    // The machine's path is fixed and cannot be redirected to a temporary folder, so where that
    // marker exists the "not present" expectation below could not hold.
    if (std::filesystem::exists("/etc/telvix/installed"))
        GTEST_SKIP() << "máquina instalada";
    PastaTemporaria cfg;
    definir_variavel_ambiente("XDG_CONFIG_HOME", cfg.caminho().string());
    EXPECT_FALSE(valor_installed_presente());
    std::filesystem::create_directories(cfg / "telvix");
    std::ofstream(cfg / "telvix/installed") << "qualquer coisa";
    EXPECT_TRUE(valor_installed_presente());
}
