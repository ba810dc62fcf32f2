#include "captura_teclas/captura_teclas.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;
using telvix::plataforma::TeclaShell;

namespace {

TeclaShell tecla(std::uint16_t sc, bool down, bool alt) {
    TeclaShell t;
    t.sc = sc;
    t.down = down;
    t.alt = alt;
    t.lados[4] = alt;  // left Alt
    return t;
}

TEST(CapturaTeclas, LigarDesligarSoltaODesviadoEDesligadaNadaDesvia) {
    std::vector<TeclaSistema> emitidas;
    CapturaTeclas cap([&](const TeclaSistema& t) { emitidas.push_back(t); });

    EXPECT_FALSE(cap.tecla(tecla(0x0F, true, true)));  // capture still off: the page's
    EXPECT_TRUE(emitidas.empty());

    cap.definir(true);
    EXPECT_TRUE(cap.tecla(tecla(0x0F, true, true)));  // Alt+Tab: kept from the page
    ASSERT_EQ(emitidas.size(), 1u);
    EXPECT_EQ(emitidas[0], (TeclaSistema{0x0F, false, true, {{0x38, false}}, false}));

    cap.definir(false);  // Tab is still held: the page gets its release
    ASSERT_EQ(emitidas.size(), 2u);
    EXPECT_EQ(emitidas[1], (TeclaSistema{0x0F, false, false, {}, false}));

    cap.definir(true);  // nothing left to release
    EXPECT_EQ(emitidas.size(), 2u);
}

// With capture on, every key of the window passes here: the ones the desktop would act on are
// kept, the rest go to the page, and a modifier's release also tells the page it is up.
TEST(CapturaTeclas, AltTabGuardadoEOResto) {
    std::vector<TeclaSistema> emitidas;
    CapturaTeclas cap([&](const TeclaSistema& t) { emitidas.push_back(t); });
    cap.definir(true);
    EXPECT_FALSE(cap.tecla(tecla(0x38, true, false)));  // Alt
    EXPECT_TRUE(cap.tecla(tecla(0x0F, true, true)));    // Tab
    EXPECT_TRUE(cap.tecla(tecla(0x0F, false, true)));
    EXPECT_FALSE(cap.tecla(tecla(0x1E, true, true)));  // A with Alt
    EXPECT_FALSE(cap.tecla(tecla(0x1E, false, true)));
    EXPECT_FALSE(cap.tecla(tecla(0x38, false, true)));  // Alt up
    EXPECT_EQ(emitidas, (std::vector<TeclaSistema>{
                            {0x0F, false, true, {{0x38, false}}, false},
                            {0x0F, false, false, {{0x38, false}}, false},
                            {0x38, false, false, {}, true},
                        }));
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
