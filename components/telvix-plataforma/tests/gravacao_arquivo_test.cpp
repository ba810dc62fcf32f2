/*
 * Checks two ways of writing a file: a synchronized write to a path the caller picks, and a write
 * to a new file whose name is made unique. Both report failure through an error that carries the
 * errno value, which the tests compare.
 */
#include <telvix/plataforma/gravacao_arquivo.hpp>

#include "apoio/conteudo_arquivo.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using namespace telvix;
using teste::PastaTemporaria;
namespace fs = std::filesystem;
using telvix::teste::ler;

TEST(GravacaoArquivo, SincronizadoSubstituiConteudoInteiro) {
    PastaTemporaria t;
    // The old text is longer than the new one, so a write that did not truncate would leave its
    // tail after "novo".
    std::ofstream(t / "id") << "um conteúdo antigo bem mais comprido";
    ASSERT_TRUE(plataforma::gravar_sincronizado(t / "id", "novo"));
    EXPECT_EQ(ler(t / "id"), "novo");
    std::string grande(1 << 20, 'x');
    ASSERT_TRUE(plataforma::gravar_sincronizado(t / "grande", grande));
    EXPECT_EQ(ler(t / "grande"), grande);
}

TEST(GravacaoArquivo, SincronizadoRecusaLinkPlantadoEPastaAusente) {
    PastaTemporaria t;
    std::ofstream(t / "alvo") << "intocado";
    // The link sits at the very path being written. ELOOP shows that it was not followed, and the
    // target's unchanged text confirms it.
    fs::create_symlink(t / "alvo", t / "id.tmp");
    auto r = plataforma::gravar_sincronizado(t / "id.tmp", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, ELOOP);
    EXPECT_EQ(ler(t / "alvo"), "intocado");

    auto sem_pasta = plataforma::gravar_sincronizado(t / "nao" / "existe", "x");
    ASSERT_FALSE(sem_pasta);
    EXPECT_EQ(sem_pasta.error().codigo, ENOENT);
    // ENOENT is 2 on Linux, and the displayed message must include that number.
    EXPECT_NE(sem_pasta.error().exibir().find("(2)"), std::string::npos);
}

TEST(GravacaoArquivo, TemporarioUnicoNuncaReusaNome) {
    PastaTemporaria t;
    auto a = plataforma::gravar_temporario_unico(t.caminho(), "rede-teto.", ".tmp", "1;2");
    auto b = plataforma::gravar_temporario_unico(t.caminho(), "rede-teto.", ".tmp", "3;4");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), t.caminho());
    EXPECT_TRUE(a->filename().string().starts_with("rede-teto."));
    EXPECT_TRUE(a->filename().string().ends_with(".tmp"));
    EXPECT_EQ(ler(*a), "1;2");
    EXPECT_EQ(ler(*b), "3;4");
    // The mode must be exactly 0644, so other users can read the file but not change it.
    EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    auto falha = plataforma::gravar_temporario_unico(t / "ausente", "x.", ".tmp", "");
    ASSERT_FALSE(falha);
    EXPECT_EQ(falha.error().codigo, ENOENT);
}
