/*
 * Checks how a pointer position on the desktop becomes a "cursor" message. normalizar_cursor maps
 * a pixel to 0..65535 within one monitor, or to nothing when it is outside; EstadoCursor builds on
 * that and remembers what it last sent, so each step gives a message only when something changed.
 */
#include "host/cursor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace telvix::app {
namespace {

// Right and bottom are exclusive: the last pixel is 1919, 1079.
const captura::Retangulo TELA{0, 0, 1920, 1080};

TEST(Cursor, NormalizacaoSobreOMonitor) {
    // The expected values match the pixel's centre, rounded up. For x = 960, 960.5 * 65536 / 1920
    // is 32785.07, giving 32786. A monitor one pixel wide or high gives no position.
    struct Caso {
        PontoTela p;
        captura::Retangulo r;
        std::optional<PosicaoNormalizada> esperado;
    };
    const std::vector<Caso> casos{
        // the centre of the pixel: the slice of 0..65535 that the agent's clicks send for it
        {{0, 0}, TELA, PosicaoNormalizada{18, 31}},
        {{1919, 1079}, TELA, PosicaoNormalizada{65519, 65506}},
        {{960, 540}, TELA, PosicaoNormalizada{32786, 32799}},
        {{1920, 0}, {1920, 0, 3840, 1080}, PosicaoNormalizada{18, 31}},
        {{1920, 5}, TELA, std::nullopt},
        {{-1, 5}, TELA, std::nullopt},
        {{0, 0}, {0, 0, 1, 1080}, std::nullopt},
        {{0, 0}, {0, 0, 2, 1}, std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(normalizar_cursor(c.p, c.r), c.esperado) << c.p.x << "," << c.p.y;
}

TEST(Cursor, PixelDaTabelaDePosicoesVaiNoValorQueOCliqueManda) {
    std::ifstream f(TELVIX_VETORES_PONTEIRO);
    const auto casos = nlohmann::json::parse(f).at("casos");
    // Without this an empty table would pass unnoticed.
    ASSERT_FALSE(casos.empty());
    for (const auto& c : casos) {
        const int largura = c.at("largura");
        if (largura < 2)
            continue;  // a monitor one pixel wide never shows the pointer
        const int pixel = c.at("pixel");
        const auto valor = c.at("valor").get<std::uint16_t>();
        // A square monitor placed to the right of another: the same pixel on both axes must give
        // the same value, which holds only if the monitor's left edge is subtracted first.
        const captura::Retangulo segundo{largura, 0, 2 * largura, largura};
        EXPECT_EQ(normalizar_cursor({largura + pixel, pixel}, segundo),
                  (PosicaoNormalizada{valor, valor}))
            << largura << " " << pixel;
    }
}

// An unreadable position sends nothing and changes nothing, while leaving the monitor or losing
// the connection hides the pointer, once. Hiding also forgets the last position, so the same
// coordinates are sent again on return.
TEST(Cursor, SoEnviaMudancasEOcultaUmaVez) {
    EstadoCursor e;
    const captura::Retangulo segunda{1920, 0, 3840, 1080};
    EXPECT_EQ(e.passo(true, PontoTela{0, 0}, TELA), R"({"t":"cursor","x":18,"y":31})");
    EXPECT_EQ(e.passo(true, PontoTela{0, 0}, TELA), std::nullopt);  // still
    EXPECT_EQ(e.passo(true, std::nullopt, TELA), std::nullopt);     // unreadable
    EXPECT_EQ(e.passo(true, PontoTela{2000, 0}, TELA), R"({"t":"cursor","v":false})");  // left it
    EXPECT_EQ(e.passo(true, PontoTela{2000, 0}, TELA), std::nullopt);
    EXPECT_EQ(e.passo(true, PontoTela{0, 0}, TELA),
              R"({"t":"cursor","x":18,"y":31})");  // back: sent again
    EXPECT_EQ(e.passo(false, PontoTela{0, 0}, TELA),
              R"({"t":"cursor","v":false})");  // connection dropped
    EXPECT_EQ(e.passo(false, PontoTela{0, 0}, TELA), std::nullopt);
    EXPECT_EQ(e.passo(true, PontoTela{1920, 0}, segunda), R"({"t":"cursor","x":18,"y":31})");
}

}  // namespace
}  // namespace telvix::app
