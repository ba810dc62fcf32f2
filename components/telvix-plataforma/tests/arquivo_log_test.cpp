/*
 * Checks the creation and writing of a log file against real files in a temporary folder,
 * including links, FIFOs and folders planted under its name. Contents are read back by path
 * through a separate stream, so the tests see what another program would see.
 */
#include <telvix/plataforma/arquivo_log.hpp>

#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;

namespace {
std::string ler(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
}  // namespace

TEST(ArquivoLog, CriadoPrivadoEEscritoPorLinha) {
    PastaTemporaria d;
    auto arq = criar_arquivo_log(d / "a.log");
    ASSERT_TRUE(arq) << arq.error().texto();
    EXPECT_TRUE(arq->escrever("um\n"));
    EXPECT_TRUE(arq->escrever("dois\n"));
    // The log is still open here, so each line must have reached the file when escrever returns,
    // not wait in a buffer.
    EXPECT_EQ(ler(d / "a.log"), "um\ndois\n");
    struct stat st {};
    ::stat((d / "a.log").c_str(), &st);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ArquivoLog, ArquivoExistenteEEsvaziado) {
    PastaTemporaria d;
    std::ofstream(d / "a.log") << "conteúdo antigo de outro processo\n";
    auto arq = criar_arquivo_log(d / "a.log");
    ASSERT_TRUE(arq);
    EXPECT_EQ(ler(d / "a.log"), "");
    arq->escrever("novo\n");
    EXPECT_EQ(ler(d / "a.log"), "novo\n");
}

TEST(ArquivoLog, LinkPlantadoNaoESeguido) {
    PastaTemporaria d;
    std::ofstream(d / "vitima") << "intacto\n";
    std::filesystem::create_symlink(d / "vitima", d / "a.log");
    auto arq = criar_arquivo_log(d / "a.log");
    ASSERT_FALSE(arq);
    EXPECT_FALSE(arq.error().texto().empty());
    // The refusal must come before any truncation, or the target would already be empty.
    EXPECT_EQ(ler(d / "vitima"), "intacto\n");

    std::filesystem::create_symlink(d / "nao-existe", d / "b.log");  // dangling link
    EXPECT_FALSE(criar_arquivo_log(d / "b.log"));
    // A plain creating open would follow the dangling link and create its target.
    EXPECT_FALSE(std::filesystem::exists(d / "nao-existe"));
}

TEST(ArquivoLog, VinculoFisicoPlantadoERecusado) {
    PastaTemporaria d;
    std::ofstream(d / "vitima") << "intacto\n";
    // A hard link is a regular file under a second name, so refusing symbolic links alone would
    // let it through.
    std::filesystem::create_hard_link(d / "vitima", d / "a.log");
    EXPECT_FALSE(criar_arquivo_log(d / "a.log"));
    EXPECT_EQ(ler(d / "vitima"), "intacto\n");
}

TEST(ArquivoLog, FifoOuPastaPlantadaERecusadaSemBloquear) {
    PastaTemporaria d;
    // Opening a FIFO for writing normally waits for a reader. There is none here, so a blocking
    // open would hang the test.
    ASSERT_EQ(::mkfifo((d / "a.log").c_str(), 0600), 0);
    EXPECT_FALSE(criar_arquivo_log(d / "a.log"));
    std::filesystem::create_directory(d / "b.log");
    EXPECT_FALSE(criar_arquivo_log(d / "b.log"));
}

TEST(ArquivoLog, PastaInexistenteFalhaComTextoDoSistema) {
    auto arq = criar_arquivo_log("/nao/existe/telvix.log");
    ASSERT_FALSE(arq);
    // Error 2 is ENOENT on Linux.
    EXPECT_NE(arq.error().texto().find("(os error 2)"), std::string::npos);
}

TEST(ArquivoLog, SegundoHandleEscreveNoMesmoArquivo) {
    PastaTemporaria d;
    auto arq = criar_arquivo_log(d / "a.log");
    ASSERT_TRUE(arq);
    arq->escrever("1\n");
    {
        auto segundo = arq->duplicar();
        ASSERT_TRUE(segundo);
        segundo->escrever("2\n");
    }
    arq->escrever("3\n");
    // The order shows that the handles do not overwrite each other, and that closing the second
    // leaves the first usable.
    EXPECT_EQ(ler(d / "a.log"), "1\n2\n3\n");
}

TEST(ArquivoLog, OutroProcessoPodeApagarEnquantoAberto) {
    PastaTemporaria d;
    auto arq = criar_arquivo_log(d / "a.log");
    ASSERT_TRUE(arq);
    std::filesystem::remove(d / "a.log");
    // On Linux, removing the name leaves the open file alive until its last descriptor closes.
    EXPECT_TRUE(arq->escrever("ainda escreve\n"));
}
