/*
 * Checks how named objects become files in a private per-user folder, and how mutexes built on
 * those files behave between processes. A mutex name turns into a file name, the file is opened in
 * the session folder, and an flock on it stands for ownership. Child processes play the competing
 * owner, and planted links check that neither the folder nor the file is reached through a
 * symbolic link.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/mutex_nomeado.hpp>
#include <telvix/plataforma/objetos_nomeados.hpp>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo_filho.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;

TEST(NomeArquivoObjeto, TiraLocalEEscapaOQueNaoESeguro) {
    EXPECT_EQ(nome_arquivo_objeto("Local\\telvix-principal", ".lock"), "telvix-principal.lock");
    EXPECT_EQ(nome_arquivo_objeto("Local\\telvix-atender-1", ".lock"), "telvix-atender-1.lock");
    // Dots and slashes are escaped, so a name cannot climb out of the folder.
    EXPECT_EQ(nome_arquivo_objeto("Local\\../x", ""), "%2E%2E%2Fx");
    // Only the Local prefix is dropped; any other stays in the name, with its backslash as %5C and
    // the space as %20.
    EXPECT_EQ(nome_arquivo_objeto("Global\\a b", ""), "Global%5Ca%20b");
    EXPECT_EQ(nome_arquivo_objeto("a%b", ""), "a%25b");  // the escape itself is escaped
    EXPECT_EQ(nome_arquivo_objeto("..", ""), "%2E%2E");
    // Nothing is left once the prefix is gone, and a bare ".lock" would be shared by all empty
    // names, so there is no file name at all.
    EXPECT_EQ(nome_arquivo_objeto("Local\\", ".lock"), std::nullopt);
    EXPECT_EQ(nome_arquivo_objeto("", ".lock"), std::nullopt);
    // 300 characters plus the suffix make 305, over the 255 bytes Linux file systems commonly
    // allow for a name.
    EXPECT_EQ(nome_arquivo_objeto(std::string(300, 'a'), ".lock"), std::nullopt);
}

// Gives each test a session folder of its own with mode 0700, so lock files from one test are not
// found by the next.
struct ComPastaDeSessao : ::testing::Test {
    PastaTemporaria sessao;
    void SetUp() override {
        ::chmod(sessao.caminho().c_str(), 0700);
        definir_variavel_ambiente("XDG_RUNTIME_DIR", sessao.caminho().string());
    }
};

TEST_F(ComPastaDeSessao, PastaCriadaComModo0700) {
    auto p = pasta_objetos_nomeados();
    ASSERT_TRUE(p) << p.error().texto();
    EXPECT_EQ(*p, sessao.caminho() / "telvix");
    struct stat st {};
    ASSERT_EQ(::lstat(p->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ComPastaDeSessao, PastaComModoAbertoEFechadaDeNovo) {
    auto dir = sessao.caminho() / "telvix";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0777);
    // A folder that already exists with a wider mode is accepted, but its mode must be brought
    // back to 0700.
    ASSERT_TRUE(pasta_objetos_nomeados());
    struct stat st {};
    ::lstat(dir.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ComPastaDeSessao, LinkPlantadoNoLugarDaPastaERecusado) {
    PastaTemporaria outra;
    // The link leads to a real, writable folder, so following it would succeed. Only a refusal to
    // follow explains the failures, and the folder staying empty shows nothing was created through
    // it.
    std::filesystem::create_directory_symlink(outra.caminho(), sessao.caminho() / "telvix");
    EXPECT_FALSE(pasta_objetos_nomeados());
    EXPECT_FALSE(adquirir_mutex_nomeado("Local\\telvix-link"));
    EXPECT_TRUE(std::filesystem::is_empty(outra.caminho()));
}

TEST_F(ComPastaDeSessao, SemXdgRuntimeDirUsaPastaPorUsuarioEmTmp) {
    remover_variavel_ambiente("XDG_RUNTIME_DIR");
    auto p = pasta_objetos_nomeados();
    ASSERT_TRUE(p) << p.error().texto();
    EXPECT_EQ(*p, std::filesystem::path("/tmp") / ("telvix-" + std::to_string(::geteuid())));
}

namespace {
// A child process that holds an flock on `arquivo` until released.
struct OutroProcessoComTrava : telvix::teste::ProcessoFilho {
    explicit OutroProcessoComTrava(const std::filesystem::path& arquivo)
        : ProcessoFilho([&] {
              // The descriptor is deliberately left open: the lock lives as long as it does, so it
              // is held until the child ends. O_CREAT lets the child take the lock before anyone
              // has used the mutex.
              int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT, 0600);
              return (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
          }) {
        // Waiting for the answer here means the lock is already held once the object is built.
        // Without it the test would prove nothing, so the run stops.
        if (resposta() != 'y')
            std::abort();
    }
};

// An flock belongs to one opening of the file, so this new one conflicts even with a lock held by
// this same process. LOCK_NB makes the attempt fail at once instead of waiting, and closing
// releases a lock the probe did get. A file that cannot be opened counts as not locked.
bool travado_por_alguem(const std::filesystem::path& arquivo) {
    int fd = ::open(arquivo.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    bool travado = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return travado;
}
}  // namespace

TEST_F(ComPastaDeSessao, MutexLivreEAdquiridoEMantido) {
    ASSERT_TRUE(adquirir_mutex_nomeado("Local\\telvix-principal"));
    auto arquivo = sessao.caminho() / "telvix" / "telvix-principal.lock";
    EXPECT_TRUE(travado_por_alguem(arquivo));
    // The owner asking again still owns it.
    EXPECT_TRUE(adquirir_mutex_nomeado("Local\\telvix-principal"));
    struct stat st {};
    ASSERT_EQ(::lstat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ComPastaDeSessao, MutexDeOutroProcessoERecusadoAteEleTerminar) {
    auto pasta = pasta_objetos_nomeados();
    ASSERT_TRUE(pasta);
    // The file name is the mutex name without its prefix plus ".lock", so the child holds the same
    // file the mutex uses. The second slot has another file and stays available.
    OutroProcessoComTrava outro(*pasta / "telvix-atender-1.lock");
    EXPECT_FALSE(adquirir_mutex_nomeado("Local\\telvix-atender-1"));
    EXPECT_TRUE(adquirir_mutex_nomeado("Local\\telvix-atender-2"));
    outro.soltar();
    EXPECT_TRUE(adquirir_mutex_nomeado("Local\\telvix-atender-1"));
}

TEST_F(ComPastaDeSessao, LinkPlantadoNoLugarDoArquivoDoMutexERecusado) {
    auto pasta = pasta_objetos_nomeados();
    ASSERT_TRUE(pasta);
    PastaTemporaria fora;
    auto alvo = fora / "alvo";
    // The link's target does not exist, so an open that followed it with creation allowed would
    // make the file. Its absence afterwards shows the link was not followed.
    std::filesystem::create_symlink(alvo, *pasta / "telvix-x.lock");
    EXPECT_FALSE(adquirir_mutex_nomeado("Local\\telvix-x"));
    EXPECT_FALSE(std::filesystem::exists(alvo));
}

TEST_F(ComPastaDeSessao, NomeVazioNuncaEAdquirido) {
    EXPECT_FALSE(adquirir_mutex_nomeado(""));
    EXPECT_FALSE(adquirir_mutex_nomeado("Local\\"));
}
