/*
 * Checks the parser of STUN and TURN URLs, with accepted forms, defaults and rejected forms, and
 * the percent-encoding of credentials.
 */
#include "url_ice.hpp"

#include <gtest/gtest.h>

using namespace telvix::transport;

TEST(UrlIce, FormasAceitas) {
    auto u = analisar_url_ice("turn:turn.exemplo.com:3479?transport=tcp");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->turn());
    EXPECT_EQ(u->host, "turn.exemplo.com");
    EXPECT_EQ(u->porta, 3479);
    EXPECT_EQ(u->transporte, "tcp");

    // The scheme is read regardless of case, the brackets are not part of the host, and a missing
    // port becomes 3478; turns gets 5349 instead.
    u = analisar_url_ice("STUN:[2001:db8::1]");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->esquema, UrlIce::Esquema::Stun);
    EXPECT_EQ(u->host, "2001:db8::1");
    EXPECT_EQ(u->porta, 3478);

    u = analisar_url_ice("turns:10.0.0.1");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->porta, 5349);
    EXPECT_FALSE(u->transporte);
}

TEST(UrlIce, FormasRecusadas) {
    for (const char* url :
         {"", "stun", "http://x", "stun:", "stun::3478", "turn:host:0", "turn:host:65536",
          "turn:host:12ab", "stun:host?transport=udp", "turn:host?transport=sctp",
          "turn:host?foo=1", "turn:[::1", "turn:ho st", "turn:host:3478/x", "turn:user@host"})
        EXPECT_FALSE(analisar_url_ice(url)) << url;
}

TEST(UrlIce, CodificacaoPercentualDasCredenciais) {
    EXPECT_EQ(codificar_percentual("a-b_c.d~"), "a-b_c.d~");
    EXPECT_EQ(codificar_percentual("us:er@x/y"), "us%3Aer%40x%2Fy");
    // Encoding works on UTF-8 bytes, so the two bytes of ê give %C3%AA and the space gives %20.
    EXPECT_EQ(codificar_percentual("sê nha"), "s%C3%AA%20nha");
}
