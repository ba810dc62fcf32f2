// Working inside an open folder: nothing is created, moved or removed through a link, and a
// move never replaces what exists.
#include "apoio/conteudo_arquivo.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <telvix/plataforma/pasta_aberta.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;
namespace fs = std::filesystem;
using telvix::teste::ler;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST(PastaAberta, CriaArquivoNovoSemSeguirLinkNemSubstituir) {
    PastaTemporaria t, fora;
    std::ofstream(fora / "alvo") << "original";
    fs::create_symlink(fora / "alvo", t / "link");
    fs::create_directory_symlink(fora.caminho(), t / "link-pasta");
    std::ofstream(t / "existe") << "velho";

    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    for (const char* nome : {"link", "existe"}) {
        auto a = p->criar_arquivo(nome);
        ASSERT_FALSE(a.has_value()) << nome;
        EXPECT_EQ(a.error().codigo, EEXIST);
    }
    EXPECT_FALSE(p->criar_subpasta("link-pasta").has_value());
    EXPECT_FALSE(p->criar_subpasta_nova("link-pasta").has_value());
    for (const char* nome : {"", ".", "..", "a/b"})
        EXPECT_FALSE(p->criar_arquivo(nome).has_value()) << nome;

    auto a = p->criar_arquivo("novo");
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(a->escrever(bytes("dados")).has_value());
    ASSERT_TRUE(a->sincronizar().has_value());
    ASSERT_TRUE(a->fechar().has_value());
    EXPECT_EQ(ler(t / "novo"), "dados");
    EXPECT_EQ(ler(fora / "alvo"), "original");
    EXPECT_EQ(ler(t / "existe"), "velho");
}

TEST(PastaAberta, MoverNuncaSubstituiEExisteVeLinkQuebrado) {
    PastaTemporaria t;
    std::ofstream(t / "origem") << "novo";
    std::ofstream(t / "ocupado") << "velho";
    fs::create_symlink(t / "nada", t / "quebrado");
    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->existe("quebrado"));
    EXPECT_FALSE(p->existe("livre"));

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

TEST(PastaAberta, RemoverArvoreNaoEntraEmLinks) {
    PastaTemporaria t, fora;
    std::ofstream(fora / "guardado") << "x";
    fs::create_directories(t / "arvore/a/b");
    std::ofstream(t / "arvore/a/b/f") << "y";
    fs::create_directory_symlink(fora.caminho(), t / "arvore/a/link");
    auto p = PastaAberta::abrir(t.caminho());
    ASSERT_TRUE(p.has_value());
    ASSERT_TRUE(p->remover_arvore("arvore").has_value());
    EXPECT_FALSE(fs::exists(t / "arvore"));
    EXPECT_TRUE(fs::exists(fora / "guardado"));
    EXPECT_TRUE(p->remover_arvore("nao-existe").has_value());
}
