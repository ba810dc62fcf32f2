#pragma once
// Splits an absolute URL ("scheme://host[:port]/path?query#fragment") into the parts a client
// connects with. URLs with credentials, control characters or spaces in the host or path, an
// unclosed IPv6 bracket, an empty host or a port outside 1..65535 are refused.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvix {

struct UrlDividida {
    std::string esquema;                 // lower case
    std::string host;                    // without the brackets of an IPv6 literal
    std::string autoridade;              // host[:port] as written (the Host header)
    std::optional<std::uint16_t> porta;  // absent when the URL names none
    std::string alvo;                    // path and query, at least "/"; no fragment
};

Resultado<UrlDividida> dividir_url(std::string_view url);

}  // namespace telvix
