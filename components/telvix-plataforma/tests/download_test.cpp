// Names and files of the page's downloads: a name from page content never picks the folder,
// and an existing file is never written over.
#include <telvix/plataforma/download.hpp>

#include "apoio/conteudo_arquivo.hpp"
#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace telvix::plataforma;
namespace fs = std::filesystem;
using telvix::teste::ler;

namespace {

void escrever(const fs::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary) << conteudo;
}

}  // namespace

TEST(Download, NomeReduzidoAUmArquivoSimples) {
    struct Caso {
        std::string sugerido;
        std::string esperado;
    };
    const Caso casos[] = {
        {"telvix-config.json", "telvix-config.json"},
        {"../x.json", "x.json"},
        {"..\\..\\x.json", "x.json"},
        {"/etc/passwd", "passwd"},
        {"pasta/", "download"},
        {".bashrc", "bashrc"},
        {"...", "download"},
        {"..", "download"},
        {"", "download"},
        {" . oculto.txt ", "oculto.txt"},
        {"a\nb\x7f\tc.txt", "abc.txt"},
        {"relatório ção.pdf", "relatório ção.pdf"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(nome_download_seguro(c.sugerido), c.esperado) << c.sugerido;

    // Long names are cut before the extension, never inside a UTF-8 sequence.
    std::string longo;
    for (int i = 0; i < 150; ++i)
        longo += "ç";  // two bytes each
    auto r = nome_download_seguro(longo + ".json");
    EXPECT_LE(r.size(), 200u);
    EXPECT_TRUE(r.ends_with("ç.json")) << r;
    EXPECT_EQ((r.size() - 5) % 2, 0u);
}

TEST(Download, AlternativasNumeradasComoNosNavegadores) {
    EXPECT_EQ(nome_download_numerado("telvix-config.json", 0), "telvix-config.json");
    EXPECT_EQ(nome_download_numerado("telvix-config.json", 1), "telvix-config (1).json");
    EXPECT_EQ(nome_download_numerado("telvix-config.json", 12), "telvix-config (12).json");
    EXPECT_EQ(nome_download_numerado("LEIAME", 2), "LEIAME (2)");
    EXPECT_EQ(nome_download_numerado("a.tar.gz", 1), "a.tar (1).gz");
}

TEST(Download, ReservaNuncaSobrescreveEPulaOIntermediarioDoMotor) {
    telvix::teste::PastaTemporaria tmp;
    const fs::path pasta = tmp / "sub/Downloads";  // created on demand

    auto a = reservar_arquivo_download(pasta, "c.json");
    ASSERT_TRUE(a.has_value()) << a.error().exibir();
    EXPECT_EQ(*a, pasta / "c.json");
    EXPECT_TRUE(fs::exists(*a));
    EXPECT_EQ(fs::file_size(*a), 0u);

    auto b = reservar_arquivo_download(pasta, "c.json");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, pasta / "c (1).json");

    // A name whose engine file is in the way is skipped; so is a planted symbolic link.
    escrever(pasta / "c (2).json.download", "de outro");
    fs::create_symlink(tmp / "alvo", pasta / "c (3).json");
    auto c = reservar_arquivo_download(pasta, "c.json");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, pasta / "c (4).json");
    EXPECT_FALSE(fs::exists(tmp / "alvo"));
    EXPECT_EQ(ler(pasta / "c (2).json.download"), "de outro");

    // An existing file keeps its content.
    escrever(pasta / "d.txt", "original");
    auto d = reservar_arquivo_download(pasta, "d.txt");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, pasta / "d (1).txt");
    EXPECT_EQ(ler(pasta / "d.txt"), "original");

    // A folder that cannot be made is an error, not a file elsewhere.
    escrever(tmp / "arquivo", "x");
    auto e = reservar_arquivo_download(tmp / "arquivo/sub", "e.txt");
    ASSERT_FALSE(e.has_value());
    EXPECT_NE(e.error().exibir().find("pasta de downloads"), std::string::npos);
}
