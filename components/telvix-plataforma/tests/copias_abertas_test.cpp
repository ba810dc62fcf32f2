#include <telvix/plataforma/copias_abertas.hpp>
#include <telvix/plataforma/pastas.hpp>

#include "apoio/pasta_temporaria.hpp"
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
// stays until released. `resultado` is what marcar_copia_aberta gave it: 'v' true, 'f' false,
// 'e' an error.
struct Copia {
    pid_t pid = -1;
    int fim = -1;
    char resultado = 0;
    explicit Copia(const std::filesystem::path& arquivo) {
        int pronto[2], termina[2];
        if (::pipe(pronto) != 0 || ::pipe(termina) != 0)
            std::abort();
        pid = ::fork();
        if (pid == 0) {
            // Only its own ends: a copy of another child's pipe would keep that one alive.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != pronto[1] && fd != termina[0])
                    ::close(fd);
            auto r = marcar_copia_aberta(arquivo);
            char c = !r ? 'e' : *r ? 'v' : 'f';
            if (::write(pronto[1], &c, 1) != 1)
                ::_exit(2);
            (void)::read(termina[0], &c, 1);  // ends when the parent closes its side
            ::_exit(0);
        }
        ::close(pronto[1]);
        ::close(termina[0]);
        fim = termina[1];
        if (::read(pronto[0], &resultado, 1) != 1)
            std::abort();
        ::close(pronto[0]);
    }
    void fechar() {
        if (fim >= 0)
            ::close(fim);
        fim = -1;
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Copia() { fechar(); }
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
        EXPECT_EQ(sem_arquivo.resultado, 'f');
        EXPECT_FALSE(aberta(arquivo));
    }
    struct stat st {};
    ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(arquivo.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The pass's probe leaves no lock behind: a copy starting right after it is not kept out.
    Copia uma(arquivo);
    EXPECT_EQ(uma.resultado, 'v');
    EXPECT_TRUE(aberta(arquivo));
    Copia outra(arquivo);
    EXPECT_EQ(outra.resultado, 'v');
    uma.fechar();
    EXPECT_TRUE(aberta(arquivo)) << "a segunda cópia ainda está aberta";
    outra.fechar();
    EXPECT_FALSE(aberta(arquivo));

    // A copy the system itself ended without any goodbye does not count either.
    Copia morta(arquivo);
    ::kill(morta.pid, SIGKILL);
    ::waitpid(morta.pid, nullptr, 0);
    morta.pid = -1;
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
    EXPECT_EQ(copia.resultado, 'v');
    EXPECT_TRUE(aberta(arquivo));
    copia.fechar();

    // A lock that is never released (another user's doing) does not keep the copy from
    // starting: it gives up after a second and says so.
    ASSERT_EQ(::flock(passada, LOCK_EX), 0);
    Copia presa(arquivo);
    EXPECT_EQ(presa.resultado, 'e');
    ::close(passada);
}

TEST(CopiasAbertas, ArquivoNaPastaDeDadosDaMaquina) {
    telvix::teste::VariavelTemporaria var("TELVIX_VAR_LIB", "/tmp/base");
    EXPECT_EQ(arquivo_copias_abertas(), std::filesystem::path("/tmp/base/telvix/em-uso"));
}
