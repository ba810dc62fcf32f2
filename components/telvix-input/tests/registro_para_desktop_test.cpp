// The parts both injection back ends share: where an absolute position lands, the box around
// the monitors, the button of a mouse record and the wheel's whole clicks.
#include "../src/registro_para_desktop.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace telvix::input {
namespace {

TEST(RegistroParaDesktop, PosicaoAbsolutaCaiNoPixelDeCadaPonta) {
    struct Caso {
        std::int32_t n, origem, tamanho, pixel;
    };
    const Caso casos[] = {
        {0, 0, 1920, 0},         {65535, 0, 1920, 1919},     {32768, 0, 1920, 960},
        {0, -1920, 5760, -1920}, {65535, -1920, 5760, 3839}, {65535, 1280, 800, 2079},
        {65535, 0, 2, 1},  // a side too short to divide: its second pixel
        {65535, 0, 1, 1},        {65535, 10, 0, 11},
    };
    for (const auto& c : casos)
        EXPECT_EQ(pixel_absoluto(c.n, c.origem, c.tamanho), c.pixel)
            << c.n << " " << c.origem << " " << c.tamanho;
}

TEST(RegistroParaDesktop, CaixaEnvolveTodosOsMonitores) {
    EXPECT_FALSE(caixa_dos_monitores({}));
    const std::vector<RetanguloMonitor> lado_a_lado{{0, 0, 1280, 720}, {1280, 0, 2080, 600}};
    const auto a = caixa_dos_monitores(lado_a_lado);
    ASSERT_TRUE(a);
    EXPECT_EQ(std::tuple(a->x, a->y, a->largura, a->altura), std::tuple(0, 0, 2080, 720));
    // one left of and one above the main monitor
    const std::vector<RetanguloMonitor> espalhados{
        {0, 0, 1920, 1080}, {-1280, 100, 0, 820}, {200, -600, 1000, 0}};
    const auto b = caixa_dos_monitores(espalhados);
    ASSERT_TRUE(b);
    EXPECT_EQ(std::tuple(b->x, b->y, b->largura, b->altura), std::tuple(-1280, -600, 3200, 1680));
}

TEST(RegistroParaDesktop, CadaFlagDeBotaoDizQualBotaoEComo) {
    struct Caso {
        std::uint32_t flags;
        std::int32_t dados;
        std::optional<AcaoBotao> acao;
    };
    const Caso casos[] = {
        {MOUSE_LEFTDOWN, 0, AcaoBotao{Botao::esquerdo, true}},
        {MOUSE_LEFTUP, 0, AcaoBotao{Botao::esquerdo, false}},
        {MOUSE_RIGHTDOWN, 0, AcaoBotao{Botao::direito, true}},
        {MOUSE_RIGHTUP, 0, AcaoBotao{Botao::direito, false}},
        {MOUSE_MIDDLEDOWN, 0, AcaoBotao{Botao::meio, true}},
        {MOUSE_MIDDLEUP, 0, AcaoBotao{Botao::meio, false}},
        {MOUSE_XDOWN, XBUTTON1, AcaoBotao{Botao::x1, true}},
        {MOUSE_XUP, XBUTTON2, AcaoBotao{Botao::x2, false}},
        {MOUSE_XDOWN, 0, AcaoBotao{Botao::x1, true}},  // an X button without a number: the first
        // two flags in one record: the first of the table wins
        {MOUSE_RIGHTUP | MOUSE_LEFTDOWN, 0, AcaoBotao{Botao::esquerdo, true}},
        {0, 0, std::nullopt},
    };
    for (const auto& c : casos)
        EXPECT_EQ(acao_botao(EventoMouse{0, 0, c.dados, c.flags}), c.acao) << c.flags;
}

TEST(RegistroParaDesktop, RodaDaCliquesInteirosEGuardaOResto) {
    struct Caso {
        std::vector<std::int32_t> deltas;
        std::vector<std::int32_t> cliques;
    };
    const Caso casos[] = {
        {{120, -240}, {1, -2}},
        {{60, 60}, {0, 1}},                    // two halves make one
        {{90, -30, -90, -90}, {0, 0, 0, -1}},  // the remainder keeps its sign
        {{250, 110}, {2, 1}},
        {{-119, -1, 0}, {0, -1, 0}},
    };
    for (const auto& c : casos) {
        CliquesRoda roda;
        std::vector<std::int32_t> r;
        for (auto d : c.deltas)
            r.push_back(roda.somar(d));
        EXPECT_EQ(r, c.cliques);
    }
}

}  // namespace
}  // namespace telvix::input
