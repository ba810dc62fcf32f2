// Working inside an open folder: nothing is created, moved or removed through a link, and a
// move never replaces what exists.
#include "apoio/conteudo_arquivo.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/renomear_sem_flags.hpp"

#include <telvix/plataforma/pasta_aberta.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <sys/stat.h>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;
namespace fs = std::filesystem;
using telvix::teste::ler;

namespace {

// The braces pick the iterator-pair constructor, since string_view iterators do not convert to
// std::uint8_t; each char becomes one byte and no terminator is added.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST(PastaAberta, CriaArquivoNovoSemSeguirLinkNemSubstituir) {
    // The link targets live in a second folder, so a write or creation that followed a link would
    // show up outside `t`.
    PastaTemporaria t, fora;
    std::ofstream(fora / "alvo") << "original";
    fs::create_symlink(fora / "alvo", t / "link");
    fs::create_directory_symlink(fora.caminho(), t / "link-pasta");
    std::ofstream(t / "existe") << "velho";

    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    // "link" resolves to a real file and "existe" is a regular one; both must fail with EEXIST,
    // meaning the name is taken whatever lies behind it.
    for (const char* nome : {"link", "existe"}) {
        auto a = p->criar_arquivo(nome);
        ASSERT_FALSE(a.has_value()) << nome;
        EXPECT_EQ(a.error().codigo, EEXIST);
    }
    // The link leads to a real, usable folder, so only a check on the entry itself can refuse it.
    // Both ways of making a subfolder have to.
    EXPECT_FALSE(p->criar_subpasta("link-pasta").has_value());
    EXPECT_FALSE(p->criar_subpasta_nova("link-pasta").has_value());
    // A name must be one plain component: empty, the folder itself, its parent and anything with a
    // slash are refused.
    for (const char* nome : {"", ".", "..", "a/b"})
        EXPECT_FALSE(p->criar_arquivo(nome).has_value()) << nome;

    auto a = p->criar_arquivo("novo");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(a->escrever(bytes("dados")).has_value());
    ASSERT_TRUE(a->sincronizar().has_value());
    ASSERT_TRUE(a->fechar().has_value());
    EXPECT_EQ(ler(t / "novo"), "dados");
    // Read after the refused attempts as well as the good one: a create that failed but had
    // already truncated its target would leave these empty.
    EXPECT_EQ(ler(fora / "alvo"), "original");
    EXPECT_EQ(ler(t / "existe"), "velho");
}

TEST(PastaAberta, MoverNuncaSubstituiEExisteVeLinkQuebrado) {
    PastaTemporaria t;
    std::ofstream(t / "origem") << "novo";
    std::ofstream(t / "ocupado") << "velho";
    // "nada" is never made, so the link dangles. A check that follows links would call the name
    // free, while `existe` has to report the entry itself.
    fs::create_symlink(t / "nada", t / "quebrado");
    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->existe("quebrado"));
    EXPECT_FALSE(p->existe("livre"));

    // Each refused move must leave "origem" in place, because the next round and the successful
    // move to "livre" use it again.
    for (const char* alvo : {"ocupado", "quebrado"}) {
        auto m = p->mover_sem_substituir("origem", *p, alvo);
        ASSERT_FALSE(m.has_value()) << alvo;
        EXPECT_EQ(m.error().codigo, EEXIST);
    }
    EXPECT_EQ(ler(t / "ocupado"), "velho");
    ASSERT_TRUE(p->mover_sem_substituir("origem", *p, "livre").has_value());
    EXPECT_EQ(ler(t / "livre"), "novo");
    EXPECT_FALSE(fs::exists(t / "origem"));
}

TEST(PastaAberta, SemRenomearExclusivoMoveArquivoEPastaSemNuncaSubstituir) {
    PastaTemporaria t;
    std::ofstream(t / "arquivo") << "novo";
    std::ofstream(t / "ocupado") << "velho";
    fs::create_symlink(t / "nada", t / "quebrado");
    fs::create_directories(t / "arvore/sub");
    std::ofstream(t / "arvore/sub/f") << "dentro";
    fs::create_directory(t / "pasta-vazia");
    fs::create_directories(t / "pasta-cheia");
    std::ofstream(t / "pasta-cheia/g") << "dela";
    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    // Stays alive until the end of the test, so both the refused moves and the successful ones
    // below run with it in place.
    telvix::teste::RenomearSemFlags recusa;

    // Nothing under the new name is ever replaced, an empty folder included (a plain rename
    // would replace that one).
    struct Caso {
        const char* origem;
        const char* alvo;
    };
    // The two sources are reused across the cases: if a refused move had taken "arquivo" away, the
    // following case would no longer fail with EEXIST, which means the target is occupied.
    for (auto [origem, alvo] :
         {Caso{"arquivo", "ocupado"}, Caso{"arquivo", "quebrado"}, Caso{"arquivo", "pasta-vazia"},
          Caso{"arvore", "ocupado"}, Caso{"arvore", "quebrado"}, Caso{"arvore", "pasta-vazia"},
          Caso{"arvore", "pasta-cheia"}}) {
        auto m = p->mover_sem_substituir(origem, *p, alvo);
        ASSERT_FALSE(m.has_value()) << origem << " -> " << alvo;
        EXPECT_EQ(m.error().codigo, EEXIST) << origem << " -> " << alvo;
    }
    EXPECT_EQ(ler(t / "ocupado"), "velho");
    // is_symlink looks at the link itself; fs::exists would follow it to the absent "nada" and
    // give false even with the link intact.
    EXPECT_TRUE(fs::is_symlink(t / "quebrado"));
    EXPECT_TRUE(fs::is_empty(t / "pasta-vazia"));
    EXPECT_EQ(ler(t / "pasta-cheia/g"), "dela");
    EXPECT_EQ(ler(t / "arquivo"), "novo");
    EXPECT_EQ(ler(t / "arvore/sub/f"), "dentro");

    // A free name: the file and the folder move, with everything in it.
    ASSERT_TRUE(p->mover_sem_substituir("arquivo", *p, "livre").has_value());
    EXPECT_EQ(ler(t / "livre"), "novo");
    // symlink_status does not follow links, so even a dangling link left behind under the old name
    // would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "arquivo")));
    fs::create_directory(t / "outra");
    auto outra = PastaAberta::abrir(t / "outra");
    ASSERT_TRUE(outra.has_value());
    // Source and target are two separately opened folders here, and the entry changes its name on
    // the way.
    ASSERT_TRUE(p->mover_sem_substituir("arvore", *outra, "Envio").has_value());
    EXPECT_EQ(ler(t / "outra/Envio/sub/f"), "dentro");
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "arvore")));
}

TEST(PastaAberta, ModoDePastaNovaSegueAMascaraDoUsuario) {
    PastaTemporaria t;
    struct Caso {
        mode_t mascara;
        fs::perms esperado;
    };
    using P = fs::perms;
    // A folder asked for with 0777 loses the bits in the mask: 022 gives 0755, 027 gives 0750 and
    // 077 gives 0700.
    for (auto [mascara, esperado] :
         {Caso{022, P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec},
          Caso{027, P::owner_all | P::group_read | P::group_exec}, Caso{077, P::owner_all}}) {
        // The mask belongs to the whole process; umask returns the previous one, which is put back
        // at the end of the round.
        const mode_t antes = ::umask(mascara);
        // Clears the folder of the previous round so that this one is created under the current
        // mask; on the first round there is nothing to remove, which is not an error.
        fs::remove_all(t / "privada");
        auto p = PastaAberta::abrir(t.caminho());
        ASSERT_TRUE(p.has_value());
        auto privada = p->criar_subpasta_nova("privada");
        ASSERT_TRUE(privada.has_value());
        // Checked before the mode is widened: the new folder starts as 0700 under all three masks,
        // and only dar_modo_de_pasta_nova opens it up to what the mask allows.
        EXPECT_EQ(fs::status(t / "privada").permissions(), P::owner_all);
        EXPECT_TRUE(privada->dar_modo_de_pasta_nova().has_value());
        // The same as a folder the user makes.
        fs::create_directory(t / "comum");
        EXPECT_EQ(fs::status(t / "privada").permissions(), esperado);
        EXPECT_EQ(fs::status(t / "privada").permissions(), fs::status(t / "comum").permissions());
        fs::remove(t / "comum");
        ::umask(antes);
    }
}

TEST(PastaAberta, RemoverArvoreNaoEntraEmLinks) {
    PastaTemporaria t, fora;
    std::ofstream(fora / "guardado") << "x";
    fs::create_directories(t / "arvore/a/b");
    std::ofstream(t / "arvore/a/b/f") << "y";
    // The link sits two levels down, so the recursion itself is tested: descending through it
    // would delete "guardado", while removing just the link lets the tree go and keeps the outside
    // folder.
    fs::create_directory_symlink(fora.caminho(), t / "arvore/a/link");
    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->remover_arvore("arvore").has_value());
    EXPECT_FALSE(fs::exists(t / "arvore"));
    EXPECT_TRUE(fs::exists(fora / "guardado"));
    // A name that is not there counts as removed, so callers need no existence check first.
    EXPECT_TRUE(p->remover_arvore("nao-existe").has_value());
}
