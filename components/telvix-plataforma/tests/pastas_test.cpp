/*
 * Checks how the platform's standard folders are resolved from environment variables, with the
 * user's home as the fallback for the per-user ones. Each test sets the variables through scoped
 * objects, calls the lookup and compares paths, so the lookups must read the environment on every
 * call instead of keeping an earlier answer. Unset, empty and relative values are treated alike:
 * they are passed over for the next source. When no source is left the result is an empty
 * optional.
 */
#include <telvix/plataforma/pastas.hpp>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/variavel_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace telvix;
using teste::PastaTemporaria;
using teste::VariavelTemporaria;
namespace fs = std::filesystem;

namespace {
// Makes the parent folders first, as ofstream does not create them; opening truncates, so a second
// call replaces the earlier text.
void escrever(const fs::path& p, const std::string& texto) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << texto;
}
}  // namespace

TEST(Pastas, TemporariaSegueTmpdirAbsoluto) {
    struct Caso {
        std::optional<std::string> tmpdir;
        fs::path esperado;
    };
    // An unset variable and an empty one are separate cases with the same result, and a relative
    // path is not resolved against the current folder: "relativa/x" gives "/tmp".
    for (const auto& c : std::vector<Caso>{{"/var/tmp/x", "/var/tmp/x"},
                                           {std::nullopt, "/tmp"},
                                           {"", "/tmp"},
                                           {"relativa/x", "/tmp"}}) {
        VariavelTemporaria v("TMPDIR", c.tmpdir);
        EXPECT_EQ(plataforma::pasta_temporaria(), c.esperado) << c.tmpdir.value_or("(ausente)");
    }
}

TEST(Pastas, DadosLocaisEConfiguracaoSeguemXdgDepoisHome) {
    VariavelTemporaria casa("HOME", "/home/ana");
    {
        VariavelTemporaria d("XDG_DATA_HOME", "/dados/ana");
        VariavelTemporaria c("XDG_CONFIG_HOME", "/config/ana");
        EXPECT_EQ(plataforma::pasta_dados_locais(), fs::path("/dados/ana"));
        EXPECT_EQ(plataforma::pasta_configuracao(), fs::path("/config/ana"));
    }
    // With any of these three values the paths come from HOME, each with its own suffix:
    // .local/share for data and .config for configuration.
    for (std::optional<std::string> valor :
         {std::optional<std::string>{}, std::optional<std::string>{""},
          std::optional<std::string>{"rel"}}) {
        VariavelTemporaria d("XDG_DATA_HOME", valor);
        VariavelTemporaria c("XDG_CONFIG_HOME", valor);
        EXPECT_EQ(plataforma::pasta_dados_locais(), fs::path("/home/ana/.local/share"));
        EXPECT_EQ(plataforma::pasta_configuracao(), fs::path("/home/ana/.config"));
    }
    // Hides the outer HOME; with XDG_DATA_HOME unset too, there is nothing to build a path from.
    VariavelTemporaria sem_casa("HOME", std::nullopt);
    VariavelTemporaria d("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(plataforma::pasta_dados_locais(), std::nullopt);
}

TEST(Pastas, DadosCompartilhadosSoQuandoGravaveis) {
    PastaTemporaria t;
    {
        VariavelTemporaria v("TELVIX_VAR_LIB", t.caminho().string());
        // The result is the base folder as given, without "telvix" appended, although the last
        // case shows that a blocked "telvix" inside it makes the base unusable.
        EXPECT_EQ(plataforma::pasta_dados_compartilhados(), t.caminho());
    }
    // A path that runs through a regular file can never be created.
    escrever(t / "arquivo", "x");
    {
        VariavelTemporaria v("TELVIX_VAR_LIB", (t / "arquivo" / "lib").string());
        EXPECT_EQ(plataforma::pasta_dados_compartilhados(), std::nullopt);
    }
    // The program's folder itself taken by a regular file.
    escrever(t / "lib2" / "telvix", "x");
    VariavelTemporaria v("TELVIX_VAR_LIB", (t / "lib2").string());
    EXPECT_EQ(plataforma::pasta_dados_compartilhados(), std::nullopt);
}

TEST(Pastas, DownloadsDoAmbienteDoUserDirsOuPadrao) {
    PastaTemporaria t;
    VariavelTemporaria casa("HOME", (t / "casa").string());
    VariavelTemporaria config("XDG_CONFIG_HOME", (t / "config").string());
    VariavelTemporaria env("XDG_DOWNLOAD_DIR", std::nullopt);
    // Neither the variable nor user-dirs.dirs exists yet, so this is the plain default under HOME.
    EXPECT_EQ(plataforma::pasta_downloads(), t / "casa" / "Downloads");

    struct Caso {
        std::string arquivo;
        fs::path esperado;
    };
    // The first three cases are accepted: $HOME is expanded, an absolute path is kept, and \"
    // inside the quotes becomes a plain quote. The last three, a commented line, a relative path
    // and a missing closing quote, fall back to casa/Downloads.
    for (const auto& c : std::vector<Caso>{
             {"# comentário\nXDG_DESKTOP_DIR=\"$HOME/Mesa\"\nXDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n",
              t / "casa" / "Baixados"},
             {"XDG_DOWNLOAD_DIR=\"/srv/baixar\"\n", "/srv/baixar"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/Meus \\\"Arquivos\\\"\"\n",
              t / "casa" / "Meus \"Arquivos\""},
             {"#XDG_DOWNLOAD_DIR=\"/comentado\"\n", t / "casa" / "Downloads"},
             {"XDG_DOWNLOAD_DIR=\"relativo\"\n", t / "casa" / "Downloads"},
             {"XDG_DOWNLOAD_DIR=\"$HOME/sem fim\n", t / "casa" / "Downloads"},
         }) {
        escrever(t / "config" / "user-dirs.dirs", c.arquivo);
        EXPECT_EQ(plataforma::pasta_downloads(), c.esperado) << c.arquivo;
    }
    {
        // The file still holds the unterminated case, which alone would give casa/Downloads; the
        // variable is consulted first.
        VariavelTemporaria v("XDG_DOWNLOAD_DIR", "/mnt/baixas");
        EXPECT_EQ(plataforma::pasta_downloads(), fs::path("/mnt/baixas"));
    }
    VariavelTemporaria sem_casa("HOME", std::nullopt);
    EXPECT_EQ(plataforma::pasta_downloads(), std::nullopt);
}
