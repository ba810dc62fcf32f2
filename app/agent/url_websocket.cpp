/*
 * Lets dividir_url do the parsing, passes its error on unchanged, and adds the WebSocket rules for
 * scheme and port.
 */
#include "agent/url_websocket.hpp"

#include <telvix/core/url.hpp>

namespace telvix::app {

Resultado<UrlWebSocket> analisar_url_websocket(std::string_view url) {
    auto d = dividir_url(url);
    if (!d)
        return std::unexpected(d.error());
    UrlWebSocket u;
    if (d->esquema == "wss")
        u.tls = true;
    else if (d->esquema != "ws")
        return falha("URL inválida (esquema não é ws nem wss): " + std::string(url));
    u.host = std::move(d->host);
    // The default port depends on u.tls, so the scheme must be settled first.
    u.porta = std::to_string(d->porta.value_or(u.tls ? 443 : 80));
    u.alvo = std::move(d->alvo);
    u.host_cabecalho = std::move(d->autoridade);
    return u;
}

}  // namespace telvix::app
