#include <telvix/captura/duplicacao.hpp>

#include <gtest/gtest.h>

using namespace telvix::captura;

TEST(PoolTexturas, GuardaNoMaximoTresEReusaAUltimaDevolvida) {
    auto pool = PoolTexturas::criar(3);
    std::vector<TexturaDoPool> emprestadas;
    for (int i = 0; i < 4; ++i)
        emprestadas.push_back(pool->tomar(8, 4));
    const std::uint8_t* ultima = emprestadas.back().bytes().data();
    emprestadas.clear();  // four come back; the fourth is released
    EXPECT_EQ(pool->sobressalentes(), 3u);
    auto t = pool->tomar(8, 4);
    EXPECT_EQ(t.bytes().size(), 8u * 4 * 4);
    EXPECT_NE(t.bytes().data(), ultima);  // the fourth went away; a kept one came back
    EXPECT_EQ(pool->sobressalentes(), 2u);
}

TEST(PoolTexturas, BufferDeOutroTamanhoNuncaEhReusado) {
    auto pool = PoolTexturas::criar(3);
    { auto velha = pool->tomar(16, 16); }  // lent before a resize, returned after it
    EXPECT_EQ(pool->sobressalentes(), 1u);
    auto nova = pool->tomar(8, 8);
    EXPECT_EQ(nova.largura(), 8u);
    EXPECT_EQ(nova.bytes().size(), 8u * 8 * 4);
    EXPECT_EQ(pool->sobressalentes(), 0u);  // the stale one was dropped, not kept
}

TEST(PoolTexturas, TexturaSobreviveAoPoolEDevolveDepois) {
    auto pool = PoolTexturas::criar(3);
    auto t = pool->tomar(2, 2);
    pool->limpar();
    std::weak_ptr<PoolTexturas> fraco = pool;
    pool.reset();
    EXPECT_FALSE(fraco.expired());  // the lent texture keeps the pool alive
    t = TexturaDoPool{};
    EXPECT_TRUE(fraco.expired());
}
