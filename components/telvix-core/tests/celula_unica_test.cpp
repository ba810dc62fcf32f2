/*
 * Races eight threads to fill one write-once cell and checks that exactly one write succeeds and
 * that the stored text can still be read afterwards.
 */
#include <telvix/core/celula_unica.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using telvix::CelulaUnica;

TEST(CelulaUnica, SoPrimeiraEscritaValeEntreVariasThreads) {
    CelulaUnica<std::string> celula;
    EXPECT_EQ(celula.obter(), nullptr);
    std::vector<std::jthread> threads;
    std::atomic<int> vencedores{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (celula.definir("valor " + std::to_string(i)))
                ++vencedores;
        });
    // Destroying a jthread joins it, so the count below is final.
    threads.clear();
    EXPECT_EQ(vencedores.load(), 1);
    ASSERT_NE(celula.obter(), nullptr);
    EXPECT_EQ(celula.obter()->rfind("valor ", 0), 0u);
    EXPECT_FALSE(celula.definir("outro"));
}
