/*
 * Walks the kernel's interface list through getifaddrs and gathers the addresses into one sorted
 * vector without duplicates.
 */
#include "enderecos_locais.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace telvix::transport::gst {

std::vector<boost::asio::ip::address> enderecos_locais() {
    std::vector<boost::asio::ip::address> r;
    ifaddrs* lista = nullptr;
    // A failed query gives an empty vector, which callers cannot tell from a machine with no
    // interface up.
    if (getifaddrs(&lista) != 0)
        return r;
    for (ifaddrs* i = lista; i; i = i->ifa_next) {
        // An interface may carry no address, so the pointer is tested before its family is read.
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP))
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            boost::asio::ip::address_v4::bytes_type b;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            std::memcpy(b.data(), &sin->sin_addr, b.size());
            r.emplace_back(boost::asio::ip::address_v4(b));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            boost::asio::ip::address_v6::bytes_type b;
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            std::memcpy(b.data(), &sin6->sin6_addr, b.size());
            r.emplace_back(boost::asio::ip::address_v6(b));
        }
    }
    freeifaddrs(lista);
    std::sort(r.begin(), r.end());
    // std::unique only drops adjacent equals, so the sort has to come first.
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

}  // namespace telvix::transport::gst
