#include "orcamento_retransmissao.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace telvix::transport;

namespace {
constexpr std::int64_t kMs = 1'000'000;
}

// What a viewer that asks for everything again gets, for a second of video at a few rates: at
// most a quarter of the media bytes plus the floor, never more than the reserve at once.
TEST(OrcamentoRetransmissao, UmQuartoDaMidiaMaisOPisoPorSegundo) {
    struct Caso {
        const char* nome;
        std::size_t pacotes_midia_por_segundo;  // of 1200 bytes, spread over the second
        std::size_t pedidos_por_segundo;        // retransmissions asked, of 1200 bytes
        std::size_t esperados;                  // retransmissions sent in the second second
    };
    const std::vector<Caso> casos = {
        // 300 kbit/s of media (31 packets): 25 % is 9300 bytes, the floor 4000: 11 packets
        {"estreito, tudo pedido de novo", 31, 390, 11},
        // a few losses fit whole
        {"estreito, poucas perdas", 31, 3, 3},
        // 1.2 Mbit/s (125 packets): 37500 + 4000 bytes and what was left of the first second
        {"largo, tudo pedido de novo", 125, 1000, 35},
        // a still picture: the floor alone
        {"parado", 0, 100, 3},
    };
    for (const Caso& c : casos) {
        OrcamentoRetransmissao o;
        std::size_t enviados = 0;
        for (int segundo = 0; segundo < 2; ++segundo) {
            enviados = 0;
            // 1000 steps of 1 ms; media and requests spread evenly
            for (int ms = 0; ms < 1000; ++ms) {
                const std::int64_t t = (segundo * 1000 + ms) * kMs;
                if (c.pacotes_midia_por_segundo &&
                    (ms * c.pacotes_midia_por_segundo) / 1000 !=
                        ((ms + 1) * c.pacotes_midia_por_segundo) / 1000)
                    o.midia(t, 1200);
                const std::size_t pedidos =
                    ((ms + 1) * c.pedidos_por_segundo) / 1000 - (ms * c.pedidos_por_segundo) / 1000;
                for (std::size_t i = 0; i < pedidos; ++i)
                    enviados += o.retransmitir(t, 1200) ? 1 : 0;
            }
        }
        EXPECT_EQ(enviados, c.esperados) << c.nome;
    }
}

TEST(OrcamentoRetransmissao, ReservaLimitadaERelogioQueVoltaNaoDaCredito) {
    OrcamentoRetransmissao o;
    o.midia(0, 1'000'000);  // a huge burst earns no more than the reserve
    EXPECT_EQ(o.reserva_bytes(), OrcamentoRetransmissao::kReservaMaximaBytes);
    EXPECT_TRUE(o.retransmitir(0, 24'000));
    EXPECT_FALSE(o.retransmitir(0, 1));
    EXPECT_FALSE(o.retransmitir(-5'000 * kMs, 1));  // time going back adds nothing
    EXPECT_TRUE(o.retransmitir(250 * kMs, 1000));   // 250 ms of floor
    EXPECT_FALSE(o.retransmitir(250 * kMs, 1));
}
