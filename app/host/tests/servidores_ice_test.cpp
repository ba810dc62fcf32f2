/*
 * Checks how a list of TURN URLs becomes the ICE servers of a connection and how two text settings
 * are read. The tests go from the plain URL list, through the server list that pairs it with
 * credentials, to the STUN override and the forced-relay switch. P holds the default STUN URL that
 * the expected lists start from unless an override is given.
 */
#include "host/servidores_ice.hpp"

#include <gtest/gtest.h>

namespace telvix::app {
namespace {

using Lista = std::vector<std::string>;
const std::string P(kStunPadrao);

TEST(ServidoresIce, StunDerivadoDeCadaTurn) {
    struct Caso {
        Lista turn;
        Lista esperado;
    };
    // The derived URL keeps host and port, drops the query and maps turns to stuns. Duplicates are
    // matched without regard to case and the first spelling wins: Relay-A followed by relay-a
    // leaves only stun:Relay-A:3478.
    const std::vector<Caso> casos{
        {{"turn:relay-a:3478?transport=udp", "TURNS:Relay-B:5349"},
         {P, "stun:relay-a:3478", "stuns:Relay-B:5349"}},
        {{"turn:relay-a:3478?transport=udp", "turn:relay-a:3478?transport=tcp"},
         {P, "stun:relay-a:3478"}},
        {{"turn:Relay-A:3478", "turn:relay-a:3478"}, {P, "stun:Relay-A:3478"}},
        {{"turn:", "turn:?x", "stun:outro:3478", "  ", ""}, {P}},
        {{"  turn:r:1  "}, {P, "stun:r:1"}},
        {{}, {P}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(montar_servidores_ice(c.turn), c.esperado);
}

TEST(ServidoresIce, ListaDaConexaoTemOTurnSoQuandoHaUrls) {
    auto so_stun = lista_servidores_ice(TurnCredentials{});
    // ASSERT rather than EXPECT, because indexing a list of the wrong size below would be
    // undefined behaviour.
    ASSERT_EQ(so_stun.size(), 1u);
    EXPECT_EQ(so_stun[0].urls, Lista{P});
    EXPECT_TRUE(so_stun[0].username.empty());

    auto l = lista_servidores_ice(TurnCredentials{{"turn:r:1?transport=tcp"}, "u", "s", 60});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].urls, (Lista{P, "stun:r:1"}));
    EXPECT_EQ(l[1], (transport::ServidorIce{{"turn:r:1?transport=tcp"}, "u", "s"}));
}

TEST(ServidoresIce, StunConfiguradoSoQuandoEUmaUrlStun) {
    const std::vector<std::pair<const char*, std::string>> casos{
        {nullptr, P},
        {"stun:127.0.0.1:9", "stun:127.0.0.1:9"},
        {"STUNS:stun.exemplo:5349", "STUNS:stun.exemplo:5349"},
        {"", P},
        {"stun:", P},
        {"turn:r:1", P},
        {"stun:a:1 stun:b:2", P},
        {"http://stun", P},
    };
    // A null char pointer must not be streamed, so the null case prints a placeholder.
    for (const auto& [valor, esperado] : casos)
        EXPECT_EQ(stun_padrao(valor), esperado) << (valor ? valor : "(nada)");
    EXPECT_EQ(montar_servidores_ice({"turn:r:1"}, "stun:127.0.0.1:9"),
              (Lista{"stun:127.0.0.1:9", "stun:r:1"}));
}

TEST(ServidoresIce, RelayForcadoSoPor1OuTrue) {
    EXPECT_TRUE(relay_forcado("1"));
    EXPECT_TRUE(relay_forcado("TRUE"));
    EXPECT_TRUE(relay_forcado("true"));
    for (const char* v : {"yes", "0", "", " 1", "truee"})
        EXPECT_FALSE(relay_forcado(v)) << v;
    EXPECT_FALSE(relay_forcado(nullptr));
}

}  // namespace
}  // namespace telvix::app
