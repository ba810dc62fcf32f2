#pragma once
// Splits a ws:// or wss:// URL into what the connection needs.
#include <telvix/core/erro.hpp>

#include <string>
#include <string_view>

namespace telvix::app {

struct UrlWebSocket {
    bool tls = false;
    std::string host;  // without brackets for IPv6 literals
    std::string porta;
    std::string alvo;            // path and query, "/" when empty
    std::string host_cabecalho;  // the Host header: host[:port] as written
};

Resultado<UrlWebSocket> analisar_url_websocket(std::string_view url);

}  // namespace telvix::app
