#pragma once
// Which local addresses the ICE agent may use for candidates.
#include <boost/asio/ip/address.hpp>

namespace telvix::transport {

// True admits the address. Loopback (127.0.0.0/8, ::1) and link-local (169.254.0.0/16,
// fe80::/10) addresses are refused; every other address is admitted.
bool filtro_ip_ice(const boost::asio::ip::address& endereco);

}  // namespace telvix::transport
