#pragma once
// ICE server URLs (RFC 7064, RFC 7065): stun:host[:port], turn:host[:port][?transport=udp|tcp]
// and their secure forms.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::transport {

struct UrlIce {
    enum class Esquema { Stun, Stuns, Turn, Turns } esquema;
    std::string host;  // IPv6 without brackets
    std::uint16_t porta = 0;
    std::optional<std::string> transporte;  // "udp" or "tcp"

    bool turn() const { return esquema == Esquema::Turn || esquema == Esquema::Turns; }
    bool seguro() const { return esquema == Esquema::Stuns || esquema == Esquema::Turns; }
};

// Fails with a Portuguese message naming what is wrong.
std::expected<UrlIce, std::string> analisar_url_ice(std::string_view url);

// Percent-encodes everything but RFC 3986 unreserved characters.
std::string codificar_percentual(std::string_view texto);

}  // namespace telvix::transport
