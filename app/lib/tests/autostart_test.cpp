/*
 * Checks the switch for starting at login against real files in an isolated configuration folder.
 * The fixture supplies the paths and can lay down a systemd user unit, installed or also enabled;
 * the tests then flip the switch and compare its result with the desktop entry on disk and with
 * the error texts. An enabled unit locks the switch, while one that is merely installed leaves it
 * free.
 */
#include "lib/autostart.hpp"
#include "lib/tests/pastas_isoladas.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;
using telvix::teste::PastasIsoladas;
namespace fs = std::filesystem;

namespace {
struct Autostart : ::testing::Test {
    PastasIsoladas p;
    fs::path entrada() const { return p / "config" / "autostart" / "telvix.desktop"; }
    fs::path unidades() const { return p / "config" / "systemd" / "user"; }
    // Only puts the unit file in place; it counts as enabled once habilitar_unidade adds the link.
    void instalar_unidade() { PastasIsoladas::escrever(unidades() / "telvix.service", "[Unit]\n"); }
    void habilitar_unidade() {
        fs::create_directories(unidades() / "default.target.wants");
        fs::create_symlink(unidades() / "telvix.service",
                           unidades() / "default.target.wants" / "telvix.service");
    }
};
}  // namespace

TEST_F(Autostart, LigarGravaExecutavelEntreAspasComBackground) {
    EXPECT_FALSE(autostart_gerenciado());
    EXPECT_FALSE(autostart_ativo());
    // Turning it on a second time must succeed too and answer true, the state in force.
    for (int vez = 0; vez < 2; ++vez) {
        auto r = definir_autostart(true);
        ASSERT_TRUE(r) << r.error().texto();
        EXPECT_TRUE(*r);
    }
    // The link names the running test binary, so the entry must hold the real executable path,
    // quoted so that a path with spaces stays one argument.
    auto exe = fs::read_symlink("/proc/self/exe").string();
    auto texto = PastasIsoladas::ler(entrada()).value_or("");
    EXPECT_NE(texto.find("\nExec=\"" + exe + "\" --background\n"), std::string::npos) << texto;
    EXPECT_TRUE(autostart_ativo());
}

TEST_F(Autostart, DesligarRemoveEDesligadoContinuaSucesso) {
    ASSERT_TRUE(definir_autostart(true));
    auto r = definir_autostart(false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(entrada()));
    // The entry is already gone: turning off again is a success, not an error.
    r = definir_autostart(false);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_FALSE(*r);
    // No folder of entries at all: nothing to open, the current state and no error.
    fs::remove_all(p / "config");
    r = definir_autostart(false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST_F(Autostart, GerenciadoPelaInstalacaoRecusaAmbasAsMudancas) {
    instalar_unidade();
    habilitar_unidade();
    EXPECT_TRUE(autostart_gerenciado());
    EXPECT_TRUE(autostart_ativo());
    // Both directions are refused, even turning on what already is on.
    for (bool ativo : {true, false}) {
        auto r = definir_autostart(ativo);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().texto(),
                  "o início automático é configurado pela instalação e não pode ser alterado aqui");
    }
    EXPECT_FALSE(fs::exists(entrada()));
}

TEST_F(Autostart, UnidadeInstaladaSemHabilitarDeixaOInterruptorLivre) {
    // The installation left its unit in place without enabling it: nothing starts at login,
    // so the switch is the person's to turn both ways.
    instalar_unidade();
    EXPECT_FALSE(autostart_gerenciado());
    EXPECT_FALSE(autostart_ativo());
    auto r = definir_autostart(true);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(fs::exists(entrada()));
    r = definir_autostart(false);
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(entrada()));
}

TEST_F(Autostart, TextosDasFalhas) {
    // The entry's name taken by a folder: writing and removing both fail with the system code.
    fs::create_directories(entrada() / "x");
    auto ligar = definir_autostart(true);
    ASSERT_FALSE(ligar);
    // On Linux 21 is EISDIR: a folder stands where a file is expected.
    EXPECT_EQ(ligar.error().texto(), "não foi possível configurar a inicialização (21)");
    auto desligar = definir_autostart(false);
    ASSERT_FALSE(desligar);
    EXPECT_EQ(desligar.error().texto(), "não foi possível remover a inicialização (21)");
    EXPECT_TRUE(fs::is_directory(entrada()));

    PastasIsoladas::escrever(p / "arquivo", "");
    // The configuration folder would have to lie under a regular file, so it cannot be created;
    // this fails before the entry is touched and the text carries no code.
    p.definir("XDG_CONFIG_HOME", p / "arquivo" / "config");
    ligar = definir_autostart(true);
    ASSERT_FALSE(ligar);
    EXPECT_EQ(ligar.error().texto(), "não foi possível abrir a pasta de início automático");
    EXPECT_FALSE(autostart_ativo());
}
