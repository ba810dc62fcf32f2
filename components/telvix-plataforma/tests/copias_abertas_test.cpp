#include <telvix/plataforma/copias_abertas.hpp>
#include <telvix/plataforma/pastas.hpp>

#include "apoio/pasta_temporaria.hpp"
#include "apoio/processo_filho.hpp"
#include "apoio/variavel_temporaria.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;

namespace {

// A copy of the program in another process: marks itself open with the real function and
// stays until released. Its answer is what marcar_copia_aberta gave it: 'v' true, 'f' false,
// 'e' an error.
struct Copia : telvix::teste::ProcessoFilho {
    explicit Copia(const std::filesystem::path& arquivo)
        : ProcessoFilho([&] {
              auto r = marcar_copia_aberta(arquivo);
              return !r ? 'e' : *r ? 'v' : 'f';
          }) {}
};

bool aberta(const std::filesystem::path& arquivo) {
    auto r = alguma_copia_aberta(arquivo);
    EXPECT_TRUE(r) << (r ? "" : r.error().texto());
    return r && *r;
}

}  // namespace

TEST(CopiasAbertas, CadaCopiaContaEnquantoRodaEAPassadaNaoPrende) {
    PastaTemporaria pasta;
    const auto arquivo = pasta / "telvix" / "em-uso";

    // Without the package's file a copy holds nothing; the pass creates the file, readable by
    // every user, in a folder every user can enter.
    {
        Copia sem_arquivo(arquivo);
        EXPECT_EQ(sem_arquivo.resposta(), 'f');
        EXPECT_FALSE(aberta(arquivo));
    }
    struct stat st {};
    ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(arquivo.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The pass's probe leaves no lock behind: a copy starting right after it is not kept out.
    Copia uma(arquivo);
    EXPECT_EQ(uma.resposta(), 'v');
    EXPECT_TRUE(aberta(arquivo));
    Copia outra(arquivo);
    EXPECT_EQ(outra.resposta(), 'v');
    uma.soltar();
    EXPECT_TRUE(aberta(arquivo)) << "a segunda cópia ainda está aberta";
    outra.soltar();
    EXPECT_FALSE(aberta(arquivo));

    // A copy the system itself ended without any goodbye does not count either.
    Copia morta(arquivo);
    morta.matar();
    EXPECT_FALSE(aberta(arquivo));
}

TEST(CopiasAbertas, CopiaQueComecaDuranteAPassadaEsperaPorEla) {
    PastaTemporaria pasta;
    const auto arquivo = pasta / "em-uso";
    ASSERT_FALSE(aberta(arquivo));
    const int passada = ::open(arquivo.c_str(), O_RDONLY);
    ASSERT_GE(passada, 0);
    ASSERT_EQ(::flock(passada, LOCK_EX), 0);
    std::thread soltar([passada] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::flock(passada, LOCK_UN);
    });
    Copia copia(arquivo);
    soltar.join();
    EXPECT_EQ(copia.resposta(), 'v');
    EXPECT_TRUE(aberta(arquivo));
    copia.soltar();

    // A lock that is never released (another user's doing) does not keep the copy from
    // starting: it gives up after a second and says so.
    ASSERT_EQ(::flock(passada, LOCK_EX), 0);
    Copia presa(arquivo);
    EXPECT_EQ(presa.resposta(), 'e');
    ::close(passada);
}

TEST(CopiasAbertas, ArquivoNaPastaDeDadosDaMaquina) {
    telvix::teste::VariavelTemporaria var("TELVIX_VAR_LIB", "/tmp/base");
    EXPECT_EQ(arquivo_copias_abertas(), std::filesystem::path("/tmp/base/telvix/em-uso"));
}
