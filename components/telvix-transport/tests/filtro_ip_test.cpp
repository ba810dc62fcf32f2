/*
 * A table of addresses checks that filtro_ip_ice rejects IPv4 and IPv6 loopback and link-local
 * addresses and admits the private, shared, unspecified and public-form ones listed.
 */
#include <telvix/transport/filtro_ip.hpp>

#include <gtest/gtest.h>

using telvix::transport::filtro_ip_ice;

TEST(FiltroIpIce, SoLoopbackELinkLocalFicamDeFora) {
    // Neighbours pin the edges: febf::1 is still inside fe80::/10 and fec0::1 just outside. The
    // IPv4-mapped loopback counts as admitted.
    const std::vector<std::pair<const char*, bool>> casos{
        {"127.0.0.1", false},
        {"127.255.255.255", false},
        {"169.254.10.20", false},
        {"169.253.0.1", true},
        {"170.254.0.1", true},
        {"10.0.0.5", true},
        {"192.168.1.10", true},
        {"172.16.0.1", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"fc00::1", true},
        {"::", true},
        {"::ffff:127.0.0.1", true},
        {"2001:db8::1", true},
    };
    for (const auto& [texto, admitido] : casos)
        EXPECT_EQ(filtro_ip_ice(boost::asio::ip::make_address(texto)), admitido) << texto;
}
