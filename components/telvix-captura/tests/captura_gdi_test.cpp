#include <telvix/captura/captura_gdi.hpp>

#include <gtest/gtest.h>

using namespace telvix::captura;

TEST(CapturaGdi, TamanhoDaCopiaPorAlturaPedida) {
    struct Caso {
        TamanhoTela origem;
        std::int32_t pedida;
        TamanhoTela esperado;
    };
    const Caso casos[] = {
        {{1920, 1080}, 720, {1280, 720}},
        {{1920, 1080}, 721, {1280, 720}},  // the height is rounded down to even first
        {{1920, 1080}, 0, {1920, 1080}},
        {{1920, 1080}, 1080, {1920, 1080}},
        {{1920, 1080}, 2000, {1920, 1080}},
        {{1920, 1080}, 2, {2, 2}},
        {{1366, 768}, 480, {852, 480}},   // 853.75 truncated to 853, then even
        {{1921, 1081}, 0, {1921, 1081}},  // 1:1 copies keep odd sizes; the encoder drops the edge
        {{0, 0}, 0, {1, 1}},              // a screen reporting nothing counts as one pixel
        {{1920, 1080}, -5, {1920, 1080}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(tamanho_copia_gdi(c.origem, c.pedida), c.esperado)
            << c.origem.largura << "x" << c.origem.altura << " @" << c.pedida;
}
