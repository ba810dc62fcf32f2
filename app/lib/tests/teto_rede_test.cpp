/*
 * Checks the network ceiling file, which stores a level and its time of writing as
 * "level;seconds". The TetoRede fixture redirects the folders and supplies a fake clock, so the
 * age of a stored value is exact. Tests write through gravar_teto_rede or place raw text with
 * guardar, then read back with ler_teto_rede, which gives no value for stale, malformed or missing
 * content.
 */
#include "lib/teto_rede.hpp"
#include "lib/pastas_dados.hpp"
#include "lib/tests/pastas_isoladas.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace telvix;
using namespace telvix::app;
using teste::PastasIsoladas;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {
constexpr std::int64_t AGORA = 1'800'000'000;

struct TetoRede : ::testing::Test {
    // Its constructor sets the variables that caminho_teto_rede depends on, so it must exist
    // before a path is asked for.
    PastasIsoladas p;
    RelogioFalso relogio{system_clock::time_point{seconds{AGORA}}};
    void guardar(const std::string& texto) { PastasIsoladas::escrever(caminho_teto_rede(), texto); }
};
}  // namespace

TEST_F(TetoRede, GravaNivelEInstanteELeDeVolta) {
    gravar_teto_rede(5, relogio);
    EXPECT_EQ(PastasIsoladas::ler(caminho_teto_rede()), "5;" + std::to_string(AGORA));
    EXPECT_EQ(ler_teto_rede(relogio), 5);
    gravar_teto_rede(255, relogio);
    EXPECT_EQ(ler_teto_rede(relogio), 255);
    // Nothing but the file itself remains in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(caminho_teto_rede().parent_path()),
                            fs::directory_iterator()),
              1);
}

TEST_F(TetoRede, ValidadeDeUmDia) {
    // The limit is inclusive: an age of 86400 seconds is still valid, and 86401 is not.
    guardar("5;" + std::to_string(AGORA - 86400));
    EXPECT_EQ(ler_teto_rede(relogio), 5);
    guardar("5;" + std::to_string(AGORA - 86401));
    EXPECT_EQ(ler_teto_rede(relogio), std::nullopt);
    // A time of writing in the future is not trusted: it would otherwise stay fresh forever.
    guardar("5;" + std::to_string(AGORA + 1));
    EXPECT_EQ(ler_teto_rede(relogio), std::nullopt);
    guardar("5;" + std::to_string(AGORA + 10'000'000));
    EXPECT_EQ(ler_teto_rede(relogio), std::nullopt);
}

TEST_F(TetoRede, FormatoDoArquivo) {
    const auto t = std::to_string(AGORA);
    struct Caso {
        std::string conteudo;
        std::optional<std::uint8_t> esperado;
    };
    // Each number may have one plus and leading zeros, and blanks around the whole text are
    // ignored. Blanks next to the separator or a second separator reject it. The level must fit 0
    // to 255; 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold.
    const std::vector<Caso> casos{
        {"+7;" + t, 7},
        {"7;+" + t, 7},
        {"007;000" + t, 7},
        {" \n7;" + t + "\r\n", 7},
        {"255;" + t, 255},
        {"0;" + t, 0},
        {"256;" + t, std::nullopt},
        {"-1;" + t, std::nullopt},
        {"++7;" + t, std::nullopt},
        {"+;" + t, std::nullopt},
        {"7 ;" + t, std::nullopt},
        {"7; " + t, std::nullopt},
        {"7;" + t + ";", std::nullopt},
        {"7;" + t + ";1", std::nullopt},
        {"7", std::nullopt},
        {";" + t, std::nullopt},
        {"7;", std::nullopt},
        {"7;18446744073709551616", std::nullopt},
        {"7;0x10", std::nullopt},
        {"\xff;" + t, std::nullopt},
    };
    for (const auto& c : casos) {
        guardar(c.conteudo);
        EXPECT_EQ(ler_teto_rede(relogio), c.esperado) << c.conteudo;
    }
    fs::remove(caminho_teto_rede());
    EXPECT_EQ(ler_teto_rede(relogio), std::nullopt);
}

TEST_F(TetoRede, RelogioAntesDaEpocaNaoTestaIdade) {
    RelogioFalso antigo{system_clock::time_point{seconds{-100}}};
    // With the clock at -100 seconds the stored 12345 lies in the future, yet the level is
    // accepted because no age is tested. Writing under that clock stores 0 instead of a negative
    // time.
    guardar("9;12345");
    EXPECT_EQ(ler_teto_rede(antigo), 9);
    gravar_teto_rede(3, antigo);
    EXPECT_EQ(PastasIsoladas::ler(caminho_teto_rede()), "3;0");
}

TEST_F(TetoRede, GravacoesSimultaneasNaoSeMisturam) {
    std::vector<std::jthread> sessoes;
    for (int i = 0; i < 8; ++i)
        sessoes.emplace_back([this, i] {
            for (int k = 0; k < 50; ++k)
                gravar_teto_rede(static_cast<std::uint8_t>(10 + i), relogio);
        });
    // Destroying the jthreads joins them, so all 400 writes are over before the read. Any level
    // from 10 to 17 may win, but the content must be one whole record, and no temporary file may
    // remain.
    sessoes.clear();
    auto nivel = ler_teto_rede(relogio);
    ASSERT_TRUE(nivel);
    EXPECT_GE(*nivel, 10);
    EXPECT_LE(*nivel, 17);
    EXPECT_EQ(std::distance(fs::directory_iterator(caminho_teto_rede().parent_path()),
                            fs::directory_iterator()),
              1);
}

TEST_F(TetoRede, FalhasSaoIgnoradas) {
    p.bloquear_pasta_maquina();
    // The fallback folder is blocked as well, so neither location can hold the file. Writing must
    // not throw, and reading finds nothing.
    PastasIsoladas::escrever(p / "tmp" / "telvix", "um arquivo no lugar da pasta");
    gravar_teto_rede(4, relogio);
    EXPECT_EQ(ler_teto_rede(relogio), std::nullopt);
}
