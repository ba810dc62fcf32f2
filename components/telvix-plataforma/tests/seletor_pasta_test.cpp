// Where the folder dialog is centred for the rectangle it is given.
#include <telvix/plataforma/seletor_pasta.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace telvix::plataforma;

TEST(SeletorPasta, PontoDoDialogoParaCadaRetangulo) {
    constexpr auto MAX = std::numeric_limits<std::int32_t>::max();
    struct Caso {
        RetanguloTela r;
        PontoTela p;
    };
    const Caso casos[] = {
        {{0, 0, 0, 0}, {400, 300}},                  // unusable: 400 right, 300 below
        {{0, 0, 1920, 1080}, {960, 540}},            // the middle
        {{1920, 0, 3841, 1081}, {2880, 540}},        // half sizes rounded down
        {{-1280, -100, 0, 924}, {-640, 412}},        // a monitor left of the primary
        {{100, 100, 50, 300}, {500, 400}},           // inverted
        {{MAX - 10, MAX - 5, 0, 0}, {MAX, MAX}},     // sums held at the largest value
        {{-MAX - 1, -MAX - 1, MAX, MAX}, {-1, -1}},  // the widest rectangle
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::Message()
                     << c.r.esquerda << "," << c.r.topo << "," << c.r.direita << "," << c.r.base);
        EXPECT_EQ(ponto_seletor_pasta(c.r), c.p);
    }
}
