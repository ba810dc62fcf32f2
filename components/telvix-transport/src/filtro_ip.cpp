/*
 * Decides which addresses ICE may use, refusing loopback and link-local ones by their leading
 * bytes.
 */
#include <telvix/transport/filtro_ip.hpp>

namespace telvix::transport {

bool filtro_ip_ice(const boost::asio::ip::address& endereco) {
    if (endereco.is_v4()) {
        const auto b = endereco.to_v4().to_bytes();
        if (b[0] == 127)
            return false;  // 127.0.0.0/8
        if (b[0] == 169 && b[1] == 254)
            return false;  // 169.254.0.0/16
        return true;
    }
    const auto v6 = endereco.to_v6();
    if (v6.is_loopback())
        return false;  // ::1
    const auto b = v6.to_bytes();
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80)
        return false;  // fe80::/10
    return true;
}

}  // namespace telvix::transport
