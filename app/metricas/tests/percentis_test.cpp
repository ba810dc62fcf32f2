/*
 * Checks the percentile ranks on small lists with known answers, that the input list keeps its
 * order, and which keys are written into a JSON object.
 */
#include "metricas/percentis.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace telvix::app;

namespace {

std::vector<std::uint32_t> de_1_a(std::uint32_t n) {
    std::vector<std::uint32_t> v(n);
    std::iota(v.begin(), v.end(), 1u);
    return v;
}

TEST(PercentisMetricas, PosicoesDaRegra) {
    struct Caso {
        std::vector<std::uint32_t> valores;
        PercentisU32 esperado;
    };
    // The lists of 20 and 21 values sit on either side of a rounding step: 19 * 20 / 20 is exactly
    // 19, while 19 * 21 / 20 = 19.95 rounds up to 20. The last list is unsorted and holds the
    // largest 32-bit value.
    const std::vector<Caso> casos = {
        {{7}, {7, 7, 7}},
        {de_1_a(4), {2, 4, 4}},
        {de_1_a(10), {5, 10, 10}},
        {de_1_a(20), {10, 19, 20}},
        {de_1_a(21), {11, 20, 21}},
        {de_1_a(100), {50, 95, 100}},
        {{9, 1, 4294967295u, 3}, {3, 4294967295u, 4294967295u}},
    };
    for (const auto& c : casos) {
        const auto p = percentis_metricas(c.valores);
        ASSERT_TRUE(p) << c.valores.size();
        EXPECT_EQ(*p, c.esperado) << c.valores.size();
    }
    EXPECT_FALSE(percentis_metricas({}));
}

TEST(PercentisMetricas, NaoAlteraALista) {
    const std::vector<std::uint32_t> v = {5, 1, 9, 7};
    auto copia = v;
    percentis_metricas(copia);
    EXPECT_EQ(copia, v);
}

TEST(InserirPercentis, TresChavesComOPrefixoOuNenhuma) {
    // The old maximum of 1000 must be replaced by 9, while the unrelated key stays.
    nlohmann::json d = {{"frame_age_ms_max", 1000}, {"outra", 1}};
    const std::vector<std::uint32_t> v = {5, 1, 9, 7};
    inserir_percentis(d, "frame_age_ms", v);
    EXPECT_EQ(d.dump(),
              R"({"frame_age_ms_max":9,"frame_age_ms_p50":5,"frame_age_ms_p95":9,"outra":1})");
    nlohmann::json vazio = nlohmann::json::object();
    inserir_percentis(vazio, "send_video_ms", {});
    EXPECT_EQ(vazio.dump(), "{}");
}

}  // namespace
