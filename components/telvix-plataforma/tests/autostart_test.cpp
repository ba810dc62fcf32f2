/*
 * Checks the desktop autostart entry (writing, escaping, removal, failures) and the detection of
 * an enabled systemd user unit. The fixture points the home and XDG variables at a fresh temporary
 * folder. Each test then builds entries, units and links there and calls the platform functions,
 * which find them through those variables. Some tests override a variable again for their own
 * remaining steps.
 */
#include <telvix/plataforma/autostart.hpp>

#include "apoio/conteudo_arquivo.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/variavel_temporaria.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using namespace telvix;
using teste::PastaTemporaria;
using teste::VariavelTemporaria;
namespace fs = std::filesystem;
using telvix::teste::ler;

namespace {
// Member order matters: t comes first because the other members build their paths from it, and it
// is destroyed last, after the variables are restored. The two system lists are unset so that
// their defaults apply whatever the machine has configured.
struct Autostart : ::testing::Test {
    PastaTemporaria t;
    VariavelTemporaria casa{"HOME", (t / "casa").string()};
    VariavelTemporaria config{"XDG_CONFIG_HOME", (t / "config").string()};
    VariavelTemporaria dados{"XDG_DATA_HOME", (t / "dados").string()};
    VariavelTemporaria execucao{"XDG_RUNTIME_DIR", (t / "execucao").string()};
    VariavelTemporaria config_sistema{"XDG_CONFIG_DIRS", std::nullopt};
    VariavelTemporaria dados_sistema{"XDG_DATA_DIRS", std::nullopt};
    fs::path entrada() const { return t / "config" / "autostart" / "telvix.desktop"; }
    const std::vector<std::string> background{"--background"};
};
}  // namespace

TEST_F(Autostart, EntradaGuardaCaminhoEntreAspasEArgumento) {
    EXPECT_FALSE(plataforma::entrada_inicio_existe());
    ASSERT_TRUE(plataforma::gravar_entrada_inicio("/opt/Meu App/telvix", background));
    EXPECT_TRUE(plataforma::entrada_inicio_existe());
    // The whole text is compared. The quotes around the path keep "Meu App" from being split into
    // two arguments.
    EXPECT_EQ(ler(entrada()),
              "[Desktop Entry]\nType=Application\nName=Telvix\n"
              "Exec=\"/opt/Meu App/telvix\" --background\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    // Rewriting replaces the entry and leaves nothing else in the folder.
    ASSERT_TRUE(plataforma::gravar_entrada_inicio("/usr/bin/telvix", background));
    EXPECT_NE(ler(entrada()).find("Exec=\"/usr/bin/telvix\" --background\n"), std::string::npos);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(entrada().parent_path()), fs::directory_iterator()),
        1);
}

TEST_F(Autostart, CaracteresEspeciaisDoCaminhoFicamEscapados) {
    ASSERT_TRUE(
        plataforma::gravar_entrada_inicio("/a\"b/$HOME/`x`/c\\d/100%/e\nExec=rm", background));
    auto texto = ler(entrada());
    // Two layers of escaping add up. Quoting for Exec puts a backslash before a quote, dollar,
    // backtick or backslash, and the desktop file's string rules then double each backslash. In
    // the file a quote thus follows two backslashes, and one backslash becomes four. The percent
    // sign is doubled because it would start a field code, and the line break becomes a backslash
    // and an n.
    EXPECT_NE(texto.find("Exec=\"/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`/c\\\\\\\\d/100%%/e\\nExec=rm\" "
                         "--background\n"),
              std::string::npos)
        << texto;
    // The planted "Exec=" never starts a line of its own.
    EXPECT_EQ(texto.find("\nExec=rm"), std::string::npos);
}

TEST_F(Autostart, EntradaDoExecutavelEmExecucao) {
    ASSERT_TRUE(plataforma::gravar_entrada_inicio(background));
    // This link names the running test program, which is what the overload without a path must
    // record. The path is compared as it is, so it must hold no character that needs escaping.
    auto exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(ler(entrada()).find("Exec=\"" + exe + "\" --background\n"), std::string::npos);
}

TEST_F(Autostart, RemoverAusenteESemPasta) {
    // No folder of entries: nothing can be opened, nothing is done.
    auto r = plataforma::remover_entrada_inicio();
    ASSERT_TRUE(r);
    // The inner value does not tell whether an entry was there: it is false with no folder, yet
    // true below with an empty one.
    EXPECT_FALSE(*r);
    fs::create_directories(entrada().parent_path());
    r = plataforma::remover_entrada_inicio();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    ASSERT_TRUE(plataforma::gravar_entrada_inicio("/usr/bin/telvix", background));
    r = plataforma::remover_entrada_inicio();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_FALSE(plataforma::entrada_inicio_existe());
}

TEST_F(Autostart, FalhasTrazemEtapaECodigo) {
    // The entry's name taken by a folder: neither written nor removed.
    fs::create_directories(entrada() / "ocupado");
    // A file cannot be renamed over a folder, so the new entry cannot take its place.
    auto g = plataforma::gravar_entrada_inicio("/usr/bin/telvix", background);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().etapa, plataforma::FalhaInicio::Etapa::Gravar);
    EXPECT_NE(g.error().fonte.codigo, 0);
    auto r = plataforma::remover_entrada_inicio();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().etapa, plataforma::FalhaInicio::Etapa::Remover);
    // On Linux, unlink on a folder gives EISDIR.
    EXPECT_EQ(r.error().fonte.codigo, EISDIR);
    // Still one item, the folder itself: the failed write left no temporary file beside it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(entrada().parent_path()), fs::directory_iterator()),
        1);

    // The configuration folder runs through a regular file: the folder cannot be opened.
    std::ofstream(t / "arquivo") << "x";
    // Hides the fixture's value for the rest of this test. It is destroyed before the fixture's
    // object, so the values are restored in the right order. The path given by entrada() does not
    // change with it.
    VariavelTemporaria c("XDG_CONFIG_HOME", (t / "arquivo" / "config").string());
    auto a = plataforma::gravar_entrada_inicio("/usr/bin/telvix", background);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().etapa, plataforma::FalhaInicio::Etapa::Abrir);
    // A component in the middle of the path is a regular file, hence ENOTDIR and not ENOENT.
    EXPECT_EQ(a.error().fonte.codigo, ENOTDIR);
}

TEST_F(Autostart, SoUnidadeHabilitadaMarcaInicioGerenciado) {
    const auto config = t / "config" / "systemd" / "user";
    const auto dados = t / "dados" / "systemd" / "user";
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());
    fs::create_directories(config / "default.target.wants");
    std::ofstream(config / "outro.service") << "[Unit]\n";
    fs::create_symlink(config / "outro.service", config / "default.target.wants" / "outro.service");
    // Another unit's link in the same folder does not count; the name must be that of this
    // program's unit.
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());

    // Installed but not enabled: nothing starts it at login.
    fs::create_directories(dados);
    std::ofstream(dados / "telvix.service") << "[Unit]\n";
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());

    // Enabled for this user, from any target.
    fs::create_symlink(dados / "telvix.service",
                       config / "default.target.wants" / "telvix.service");
    EXPECT_TRUE(plataforma::inicio_gerenciado_pela_instalacao());
    fs::remove(config / "default.target.wants" / "telvix.service");
    fs::create_directories(config / "graphical-session.target.requires");
    fs::create_symlink(dados / "telvix.service",
                       config / "graphical-session.target.requires" / "telvix.service");
    // The link now sits under another target and in a ".requires" folder, which enables the unit
    // just as ".wants" does.
    EXPECT_TRUE(plataforma::inicio_gerenciado_pela_instalacao());

    // Masked (a link to /dev/null, or an empty file, ahead of the unit): it never starts.
    fs::create_symlink("/dev/null", config / "telvix.service");
    // The configuration folder is searched before the data folder, so the mask hides the real unit
    // although the enabling link is still in place.
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());
    fs::remove(config / "telvix.service");
    std::ofstream(config / "telvix.service") << "";
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());
    fs::remove(config / "telvix.service");
    // Only the mask was removed; the unit and its link were there all along, so the unit counts
    // again.
    EXPECT_TRUE(plataforma::inicio_gerenciado_pela_instalacao());

    // The enabling link left behind after the unit itself was removed starts nothing.
    fs::remove(dados / "telvix.service");
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());
}

TEST_F(Autostart, PastasDeUnidadesNaOrdemDoSystemd) {
    const std::vector<fs::path> esperado{
        t / "config/systemd/user",       "/etc/xdg/systemd/user",   "/etc/systemd/user",
        t / "execucao/systemd/user",     "/run/systemd/user",       t / "dados/systemd/user",
        "/usr/local/share/systemd/user", "/usr/share/systemd/user", "/usr/local/lib/systemd/user",
        "/usr/lib/systemd/user",         "/lib/systemd/user"};
    // The vectors are compared in order because an earlier folder overrides a later one. With both
    // system lists unset, the defaults supply /etc/xdg and the two share folders under /usr.
    EXPECT_EQ(plataforma::pastas_unidades_usuario(), esperado);

    // The XDG lists replace their defaults; relative and empty entries are skipped, and a
    // list with nothing usable keeps the default. No runtime folder: none of its own.
    VariavelTemporaria c("XDG_CONFIG_DIRS", "relativa::" + (t / "xdg").string());
    // The list above has three parts: a relative one and an empty one, both skipped, and a usable
    // one that replaces /etc/xdg. This one has nothing usable, so the default share folders stay.
    // Without the runtime variable, the eleven folders become ten.
    VariavelTemporaria d("XDG_DATA_DIRS", "relativa:");
    VariavelTemporaria x("XDG_RUNTIME_DIR", std::nullopt);
    const std::vector<fs::path> outro{t / "config/systemd/user", t / "xdg/systemd/user",
                                      "/etc/systemd/user",       "/run/systemd/user",
                                      t / "dados/systemd/user",  "/usr/local/share/systemd/user",
                                      "/usr/share/systemd/user", "/usr/local/lib/systemd/user",
                                      "/usr/lib/systemd/user",   "/lib/systemd/user"};
    // A second call in the same process must see the new values, so the list cannot be cached from
    // the first.
    EXPECT_EQ(plataforma::pastas_unidades_usuario(), outro);
}

TEST_F(Autostart, UnidadeHabilitadaOuMascaradaEmExecucaoOuXdgConta) {
    const auto dados = t / "dados" / "systemd" / "user";
    const auto execucao = t / "execucao" / "systemd" / "user";
    fs::create_directories(dados);
    std::ofstream(dados / "telvix.service") << "[Unit]\n";
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());

    // `systemctl --user enable --runtime`: the link lives in the runtime folder.
    fs::create_directories(execucao / "default.target.wants");
    fs::create_symlink(dados / "telvix.service",
                       execucao / "default.target.wants" / "telvix.service");
    EXPECT_TRUE(plataforma::inicio_gerenciado_pela_instalacao());

    // `systemctl --user mask --runtime`: the runtime folder comes before the data folders.
    fs::create_symlink("/dev/null", execucao / "telvix.service");
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());
    fs::remove(execucao / "telvix.service");
    fs::remove_all(execucao / "default.target.wants");
    // Back to installed but not enabled, so the next check cannot pass because of the runtime
    // link.
    EXPECT_FALSE(plataforma::inicio_gerenciado_pela_instalacao());

    // Enabled by the administrator in a configuration folder of $XDG_CONFIG_DIRS.
    const auto xdg = t / "xdg" / "systemd" / "user";
    VariavelTemporaria c("XDG_CONFIG_DIRS", (t / "xdg").string());
    fs::create_directories(xdg / "graphical-session.target.wants");
    fs::create_symlink(dados / "telvix.service",
                       xdg / "graphical-session.target.wants" / "telvix.service");
    // The link and the unit may live in different folders: the link is found under the XDG list,
    // the unit in the data folder.
    EXPECT_TRUE(plataforma::inicio_gerenciado_pela_instalacao());
}
