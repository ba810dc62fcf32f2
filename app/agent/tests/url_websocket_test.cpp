/*
 * Checks the splitting of WebSocket URLs with one table, where a missing expectation means the URL
 * must be refused.
 */
#include "agent/url_websocket.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

using namespace telvix::app;

TEST(UrlWebSocket, PartesDaConexao) {
    using Partes = std::tuple<bool, std::string, std::string, std::string, std::string>;
    // The scheme ignores case, and the fragment is dropped. Brackets leave the host but stay in
    // the header, and "?a" becomes "/?a". Port 70000 is refused because it exceeds 65535.
    const std::vector<std::pair<std::string, std::optional<Partes>>> casos{
        {"WS://h", Partes{false, "h", "80", "/", "h"}},
        {"wss://sinal.exemplo/ws/agent",
         Partes{true, "sinal.exemplo", "443", "/ws/agent", "sinal.exemplo"}},
        {"wss://[::1]:9/x?y#z", Partes{true, "::1", "9", "/x?y", "[::1]:9"}},
        {"ws://127.0.0.1:8787?a", Partes{false, "127.0.0.1", "8787", "/?a", "127.0.0.1:8787"}},
        {"http://h/ws/agent", std::nullopt},
        {"ws://u:s@h/", std::nullopt},
        {"ws://:80/", std::nullopt},
        {"ws://h:70000/", std::nullopt},
        {"ws://h/a b", std::nullopt},
        {"h/ws/agent", std::nullopt},
    };
    for (const auto& [url, esperado] : casos) {
        auto r = analisar_url_websocket(url);
        // Stops on a mismatch, so the expectation is dereferenced only when it holds a value.
        ASSERT_EQ(r.has_value(), esperado.has_value()) << url;
        if (r) {
            EXPECT_EQ((Partes{r->tls, r->host, r->porta, r->alvo, r->host_cabecalho}), *esperado)
                << url;
        }
    }
}
