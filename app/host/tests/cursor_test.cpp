#include "host/cursor.hpp"

#include <gtest/gtest.h>

namespace telvix::app {
namespace {

const captura::Retangulo TELA{0, 0, 1920, 1080};

TEST(Cursor, NormalizacaoSobreOMonitor) {
    struct Caso {
        PontoTela p;
        captura::Retangulo r;
        std::optional<PosicaoNormalizada> esperado;
    };
    const std::vector<Caso> casos{
        {{0, 0}, TELA, PosicaoNormalizada{0, 0}},
        {{1919, 1079}, TELA, PosicaoNormalizada{65535, 65535}},
        {{960, 540}, TELA, PosicaoNormalizada{32784, 32797}},
        {{1920, 0}, {1920, 0, 3840, 1080}, PosicaoNormalizada{0, 0}},
        {{1920, 5}, TELA, std::nullopt},
        {{-1, 5}, TELA, std::nullopt},
        {{0, 0}, {0, 0, 1, 1080}, std::nullopt},
        {{0, 0}, {0, 0, 2, 1}, std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(normalizar_cursor(c.p, c.r), c.esperado) << c.p.x << "," << c.p.y;
}

TEST(Cursor, SoEnviaMudancasEOcultaUmaVez) {
    EstadoCursor e;
    const captura::Retangulo segunda{1920, 0, 3840, 1080};
    EXPECT_EQ(e.passo(true, PontoTela{0, 0}, TELA), R"({"t":"cursor","x":0,"y":0})");
    EXPECT_EQ(e.passo(true, PontoTela{0, 0}, TELA), std::nullopt);  // still
    EXPECT_EQ(e.passo(true, std::nullopt, TELA), std::nullopt);     // unreadable
    EXPECT_EQ(e.passo(true, PontoTela{2000, 0}, TELA), R"({"t":"cursor","v":false})");  // left it
    EXPECT_EQ(e.passo(true, PontoTela{2000, 0}, TELA), std::nullopt);
    EXPECT_EQ(e.passo(true, PontoTela{0, 0}, TELA),
              R"({"t":"cursor","x":0,"y":0})");  // back: sent again
    EXPECT_EQ(e.passo(false, PontoTela{0, 0}, TELA),
              R"({"t":"cursor","v":false})");  // connection dropped
    EXPECT_EQ(e.passo(false, PontoTela{0, 0}, TELA), std::nullopt);
    EXPECT_EQ(e.passo(true, PontoTela{1920, 0}, segunda), R"({"t":"cursor","x":0,"y":0})");
}

}  // namespace
}  // namespace telvix::app
