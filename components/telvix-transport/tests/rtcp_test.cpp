/*
 * Hand-built RTCP packets check how picture loss indications are counted and how each one becomes
 * a call. contar_pli steps through a compound packet by the length in each header, counts type 206
 * with format 1 and stops at the first malformed header, keeping what it has counted. drenar_rtcp
 * applies that count to packets from a queue until the sender is gone.
 */
#include "rtcp.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

using namespace telvix::transport;
namespace asio = boost::asio;
using B = std::vector<std::uint8_t>;

namespace {
const B RR{0x80, 201, 0, 1, 0, 0, 0, 1};               // empty receiver report
const B PLI{0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};  // PSFB, format 1
const B FIR{0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0};
const B NACK{0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 0, 0};  // RTPFB, format 1
B juntar(std::initializer_list<B> partes) {
    B r;
    for (const auto& p : partes)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}
}  // namespace

TEST(Rtcp, ContaSoAsIndicacoesDePerdaDeImagem) {
    EXPECT_EQ(contar_pli(PLI), 1u);
    EXPECT_EQ(contar_pli(juntar({RR, PLI, NACK, PLI})), 2u);
    EXPECT_EQ(contar_pli(juntar({RR, FIR})), 0u);
    EXPECT_EQ(contar_pli(NACK), 0u);
    EXPECT_EQ(contar_pli({}), 0u);
}

TEST(Rtcp, CabecalhoMalformadoParaALeitura) {
    // The length field 2 means three words, 12 bytes, but 11 are left. Below, 0x41 has version 1
    // in its top two bits, so the PLI after it is not reached.
    B curto(PLI.begin(), PLI.end() - 1);
    EXPECT_EQ(contar_pli(curto), 0u);                                  // length beyond the packet
    EXPECT_EQ(contar_pli(juntar({PLI, {0x41, 206, 0, 2}, PLI})), 1u);  // version 1 stops
    EXPECT_EQ(contar_pli(juntar({PLI, {0x81}})), 1u);                  // trailing garbage ignored
}

TEST(Rtcp, DrenagemChamaUmaVezPorPliETerminaQuandoAPilhaSolta) {
    asio::io_context io;
    auto [tx, rx] = telvix::criar_fila<B>(8);
    int chamadas = 0;
    auto pedir = std::make_shared<const std::function<void()>>([&] { ++chamadas; });
    bool terminou = false;
    asio::co_spawn(io, drenar_rtcp(std::move(rx), pedir),
                   [&](std::exception_ptr) { terminou = true; });
    ASSERT_TRUE(tx.try_send(juntar({PLI, PLI})));
    ASSERT_TRUE(tx.try_send(FIR));
    // poll() runs what is ready without waiting: two PLIs in one packet give two calls and the FIR
    // none, while the coroutine stays waiting on the queue.
    io.poll();
    EXPECT_EQ(chamadas, 2);
    EXPECT_FALSE(terminou);
    tx.reset();
    // Clears the stopped state that poll() may have left; otherwise run() could return at once.
    io.restart();
    io.run();
    EXPECT_TRUE(terminou);
}
