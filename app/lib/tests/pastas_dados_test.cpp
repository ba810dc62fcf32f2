#include "lib/pastas_dados.hpp"
#include "lib/tests/pastas_isoladas.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;
using telvix::teste::PastasIsoladas;

TEST(PastasDados, PastasDoUsuarioEDaMaquina) {
    PastasIsoladas p;
    EXPECT_EQ(pasta_dados_usuario(), p / "dados" / "telvix");
    EXPECT_EQ(pasta_dados_maquina(), p / "varlib" / "telvix");
    EXPECT_EQ(caminho_teto_rede(), p / "varlib" / "telvix" / "rede-teto.txt");
}

TEST(PastasDados, SemPastaDaMaquinaCadaArquivoTemSeuRecurso) {
    PastasIsoladas p;
    p.bloquear_pasta_maquina();
    // machine-id and the update mark: the program's folder again inside the per-user one.
    EXPECT_EQ(pasta_dados_maquina(), p / "dados" / "telvix" / "telvix");
    // the network ceiling: the program's folder inside the temporary folder.
    EXPECT_EQ(caminho_teto_rede(), p / "tmp" / "telvix" / "rede-teto.txt");
}

TEST(PastasDados, SemPastaDeDadosDoUsuarioFicaNoTemporario) {
    PastasIsoladas p;
    p.definir("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(pasta_dados_usuario(), p / "casa" / ".local" / "share" / "telvix");
    p.definir("HOME", std::nullopt);
    EXPECT_EQ(pasta_dados_usuario(), p / "tmp" / "telvix");
}
