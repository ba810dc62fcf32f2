#include "captura_teclas/captura_teclas.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;
using telvix::input::ModificadoresFisicos;
using telvix::input::TeclaVigiada;

namespace {

TEST(CapturaTeclas, LigarDesligarSoltaODesviadoEDesligadaNadaDesvia) {
    std::vector<TeclaSistema> emitidas;
    CapturaTeclas cap([&](const TeclaSistema& t) { emitidas.push_back(t); });
    ModificadoresFisicos alt;
    alt.alt = true;
    alt.lados[4] = true;

    cap.tecla(TeclaVigiada{0x0F, false, true}, alt);  // capture still off
    EXPECT_TRUE(emitidas.empty());

    cap.definir(true);
    cap.tecla(TeclaVigiada{0x0F, false, true}, alt);  // Alt+Tab
    ASSERT_EQ(emitidas.size(), 1u);
    EXPECT_EQ(emitidas[0], (TeclaSistema{0x0F, false, true, {{0x38, false}}, false}));

    cap.definir(false);  // Tab is still held: the page gets its release
    ASSERT_EQ(emitidas.size(), 2u);
    EXPECT_EQ(emitidas[1], (TeclaSistema{0x0F, false, false, {}, false}));

    cap.definir(true);  // nothing left to release
    EXPECT_EQ(emitidas.size(), 2u);
}

TEST(CapturaTeclas, CodigosVirtuaisDasTeclasQueAsRegrasNomeiam) {
    struct Caso {
        std::uint16_t sc;
        bool ext;
        std::uint32_t vk;
    } casos[] = {
        {0x5B, true, VK_LWIN},     {0x5C, true, VK_RWIN},    {0x0F, false, VK_TAB},
        {0x3E, false, VK_F4},      {0x01, false, VK_ESCAPE}, {0x1D, false, VK_LCONTROL},
        {0x1D, true, VK_RCONTROL}, {0x2A, false, VK_LSHIFT}, {0x36, false, VK_RSHIFT},
        {0x38, false, VK_LMENU},   {0x38, true, VK_RMENU},   {0x1E, false, 0},
        {0x5B, false, 0},
    };
    for (const auto& c : casos)
        EXPECT_EQ(vk_de_scancode(c.sc, c.ext), c.vk) << c.sc << " " << c.ext;
}

}  // namespace
