#include "pipeline/teto_sw.hpp"

#include <gtest/gtest.h>

using namespace telvix::pipeline;

namespace {

// A window of 20 frames whose 95th percentile (index 18 of 20) is p95.
std::vector<std::uint32_t> janela(std::uint32_t p95) {
    std::vector<std::uint32_t> v(18, 1);
    v.push_back(p95);
    v.push_back(1000);  // the slowest frame lies above the percentile
    return v;
}

std::optional<MudancaTetoSw> avaliar(EstadoTetoSw& e, std::uint32_t p95) {
    auto v = janela(p95);
    return avaliar_janela_teto_sw(e, v);
}

}  // namespace

TEST(TetoSw, MovimentosDoTeto) {
    struct Caso {
        std::uint32_t teto;
        std::uint32_t p95;
        int janelas;
        std::uint32_t esperado;
    };
    const Caso casos[] = {
        {12, 10, 3, 17},  // three fast windows (10 ms < 40 % of 83 ms)
        {12, 10, 2, 12},  // two are not enough
        {27, 5, 3, 30},   // the top is 30
        {30, 5, 3, 30},
        {12, 59, 1, 8},  // slow (over 70 % of 83 ms): 7 would be below 9, so 8
        {8, 125, 1, 8},  // 8 stays
        {17, 42, 1, 12},
        // 70 % of the 83 ms budget (58.1 ms) is not slow; 40 % (33.2 ms) is not fast.
        {12, 58, 1, 12},
        {12, 34, 3, 12},
        {12, 33, 3, 17},
    };
    for (const auto& c : casos) {
        EstadoTetoSw e;
        e.teto = c.teto;
        for (int i = 0; i < c.janelas; ++i)
            (void)avaliar(e, c.p95);
        EXPECT_EQ(e.teto, c.esperado) << c.teto << " p95 " << c.p95;
    }
}

TEST(TetoSw, JanelaComPoucosQuadrosNaoMudaNadaEDescartaAsMedidas) {
    EstadoTetoSw e;
    std::vector<std::uint32_t> v(9, 500);
    EXPECT_EQ(avaliar_janela_teto_sw(e, v), std::nullopt);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(e.teto, 12u);
    EXPECT_EQ(e.janelas_desde_reducao, 0u);
}

TEST(TetoSw, DepoisDeReduzirNaoVoltaAoValorLentoAntesDe24Janelas) {
    EstadoTetoSw e;
    e.teto = 17;
    EXPECT_EQ(avaliar(e, 50), (MudancaTetoSw{50, 12}));  // 50 ms > 70 % of 58 ms
    // Windows 1 to 23 after the lowering: fast ones never bring back 17.
    for (int i = 1; i <= 23; ++i)
        EXPECT_EQ(avaliar(e, 5), std::nullopt) << i;
    EXPECT_EQ(e.teto, 12u);
    // Window 24 ends the next run of three fast windows and raises it.
    std::optional<MudancaTetoSw> subiu;
    for (int i = 0; i < 3 && !subiu; ++i)
        subiu = avaliar(e, 5);
    ASSERT_TRUE(subiu);
    EXPECT_EQ(subiu->novo, 17u);
}
