#include "metricas/estatisticas_latencia.hpp"

#include "metricas/tests/apoio_metricas.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;

namespace {

TEST(EstatisticasLatencia, AvisaQuandoAContagemMudaDepoisDoPronto) {
    EstatisticasLatencia est;
    teste_metricas::CanalGravado canal;
    auto enviar = canal.enviar();
    auto tick = [&](bool pronto, std::uint64_t descartes) {
        teste_metricas::rodar(
            [&]() { return est.enviar_latencia_stats(pronto, descartes, 5, enviar); });
    };
    tick(false, 3);  // viewer not ready: silent, nothing stored
    EXPECT_TRUE(canal.enviados.empty());
    EXPECT_EQ(est.descartes_enviados(), 0u);
    tick(true, 0);
    EXPECT_TRUE(canal.enviados.empty());
    tick(true, 3);
    ASSERT_EQ(canal.enviados.size(), 1u);
    EXPECT_EQ(canal.enviados[0], R"({"frames_pulados":3,"perfil":5,"t":"latencia_stats"})");
    tick(true, 3);
    EXPECT_EQ(canal.enviados.size(), 1u);

    // a failed send is not repeated: the value was stored first
    canal.aberto = false;
    tick(true, 4);
    canal.aberto = true;
    tick(true, 4);
    EXPECT_EQ(canal.enviados.size(), 1u);

    // a new profile resets the pipeline's count; silent until frames are skipped again
    est.zerar();
    tick(true, 0);
    EXPECT_EQ(canal.enviados.size(), 1u);
    tick(true, 1);
    EXPECT_EQ(canal.enviados.size(), 2u);
}

}  // namespace
