#pragma once
#include <boost/asio/ip/address.hpp>
#include <vector>

namespace telvix::transport::gst {

// The IPv4 and IPv6 addresses of the machine's interfaces that are up.
std::vector<boost::asio::ip::address> enderecos_locais();

}  // namespace telvix::transport::gst
