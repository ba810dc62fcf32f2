#include "rastro_rtp.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace telvix::transport;
using B = std::vector<std::uint8_t>;

namespace {
// An RTP packet of payload type 102 with the given marker, sequence and timestamp.
B rtp(bool marcador, std::uint16_t seq, std::uint32_t ts) {
    return {0x80,
            static_cast<std::uint8_t>((marcador ? 0x80 : 0) | 102),
            static_cast<std::uint8_t>(seq >> 8),
            static_cast<std::uint8_t>(seq),
            static_cast<std::uint8_t>(ts >> 24),
            static_cast<std::uint8_t>(ts >> 16),
            static_cast<std::uint8_t>(ts >> 8),
            static_cast<std::uint8_t>(ts),
            0,
            0,
            0,
            1,
            0x65};
}
}  // namespace

TEST(RastroRtp, LeOCabecalhoERecusaOQueNaoEhRtp) {
    const auto c = ler_cabecalho_rtp(rtp(true, 0x1234, 0xdeadbeef));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->payload, 102);
    EXPECT_TRUE(c->marcador);
    EXPECT_EQ(c->sequencia, 0x1234);
    EXPECT_EQ(c->timestamp, 0xdeadbeefu);

    const B rr{0x80, 201, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};  // RTCP receiver report
    EXPECT_FALSE(ler_cabecalho_rtp(rr));
    const B dtls{22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};  // DTLS handshake record
    EXPECT_FALSE(ler_cabecalho_rtp(dtls));
    B curto = rtp(false, 1, 2);
    curto.resize(11);
    EXPECT_FALSE(ler_cabecalho_rtp(curto));
}

TEST(RastroRtp, UmQuadroEhRelatadoNoSeuUltimoPacoteComOPrimeiroEOUltimoInstante) {
    SeguidorQuadrosRtp s;
    EXPECT_FALSE(s.pacote(rtp(false, 1, 9000), 100));
    EXPECT_FALSE(s.pacote(rtp(false, 2, 9000), 150));
    const auto q = s.pacote(rtp(true, 3, 9000), 220);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->cabecalho.timestamp, 9000u);
    EXPECT_EQ(q->primeiro_us, 100);
    EXPECT_EQ(q->ultimo_us, 220);
    EXPECT_EQ(q->pacotes, 3u);

    // A frame whose start was lost counts from its first packet seen; one packet alone is a
    // whole frame.
    EXPECT_FALSE(s.pacote(rtp(false, 10, 12000), 300));
    const auto so = s.pacote(rtp(true, 20, 15000), 400);
    ASSERT_TRUE(so);
    EXPECT_EQ(so->cabecalho.timestamp, 15000u);
    EXPECT_EQ(so->primeiro_us, 400);
    EXPECT_EQ(so->pacotes, 1u);
}
