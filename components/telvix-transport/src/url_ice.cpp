/*
 * Turns an ICE server URL into a scheme, host, port and optional transport, and percent-encodes
 * text byte by byte. Parsing goes from the outside in: the scheme up to the first colon, then the
 * query cut off at '?', then host and port, with a separate path for bracketed IPv6. The scheme
 * comes first because the default port and the right to carry a query both depend on it. The first
 * rule broken ends the parse with its message, so a caller gets either a fully checked result or
 * none.
 */
#include "url_ice.hpp"

#include <algorithm>
#include <charconv>

namespace telvix::transport {

namespace {

// Folds only ASCII letters, so the locale plays no part. The sizes are compared first because this
// form of std::equal reads as many characters from b as a has.
bool igual_sem_caixa(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto baixa = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return baixa(x) == baixa(y);
           });
}

bool caractere_host(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::expected<UrlIce, std::string> analisar_url_ice(std::string_view url) {
    const auto dois_pontos = url.find(':');
    if (dois_pontos == std::string_view::npos)
        return std::unexpected("URL ICE sem esquema");
    const auto esquema = url.substr(0, dois_pontos);
    UrlIce r{};
    if (igual_sem_caixa(esquema, "stun"))
        r.esquema = UrlIce::Esquema::Stun;
    else if (igual_sem_caixa(esquema, "stuns"))
        r.esquema = UrlIce::Esquema::Stuns;
    else if (igual_sem_caixa(esquema, "turn"))
        r.esquema = UrlIce::Esquema::Turn;
    else if (igual_sem_caixa(esquema, "turns"))
        r.esquema = UrlIce::Esquema::Turns;
    else
        return std::unexpected("esquema de URL ICE desconhecido");

    auto resto = url.substr(dois_pontos + 1);
    std::string_view consulta;
    if (auto q = resto.find('?'); q != std::string_view::npos) {
        consulta = resto.substr(q + 1);
        resto = resto.substr(0, q);
    }
    std::string_view porta;
    // Brackets keep the address's own colons apart from the port's: "[::1]:3478" gives fim = 4,
    // host "::1" and depois ":3478".
    if (!resto.empty() && resto.front() == '[') {
        const auto fim = resto.find(']');
        if (fim == std::string_view::npos)
            return std::unexpected("endereço IPv6 sem ']'");
        r.host = std::string(resto.substr(1, fim - 1));
        auto depois = resto.substr(fim + 1);
        if (!depois.empty()) {
            if (depois.front() != ':')
                return std::unexpected("texto inesperado após o host");
            porta = depois.substr(1);
            if (porta.empty())
                return std::unexpected("porta vazia");
        }
        if (r.host.empty() || !std::all_of(r.host.begin(), r.host.end(), [](char c) {
                return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                       (c >= 'A' && c <= 'F');
            }))
            return std::unexpected("endereço IPv6 inválido");
    } else {
        // Without brackets the first colon ends the host, so "2001:db8::1" becomes host "2001"
        // with port "db8::1" and fails as a bad port.
        const auto p = resto.find(':');
        r.host = std::string(resto.substr(0, p));
        if (p != std::string_view::npos) {
            porta = resto.substr(p + 1);
            if (porta.empty())
                return std::unexpected("porta vazia");
        }
        if (r.host.empty())
            return std::unexpected("URL ICE sem host");
        if (!std::all_of(r.host.begin(), r.host.end(), caractere_host))
            return std::unexpected("host inválido na URL ICE");
    }
    if (!porta.empty()) {
        unsigned valor = 0;
        // from_chars takes no sign or leading space and reports overflow; comparing fim with the
        // end refuses trailing text such as "3478x".
        auto [fim, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), valor);
        if (ec != std::errc() || fim != porta.data() + porta.size() || valor == 0 || valor > 65535)
            return std::unexpected("porta inválida na URL ICE");
        r.porta = static_cast<std::uint16_t>(valor);
    } else {
        r.porta = r.seguro() ? 5349 : 3478;
    }
    if (!consulta.empty()) {
        if (!r.turn())
            return std::unexpected("parâmetros não cabem numa URL STUN");
        constexpr std::string_view chave = "transport=";
        // "<=" also refuses "transport=" with nothing after it. The whole remainder is then the
        // value, so a second parameter makes it an unknown transport.
        if (consulta.size() <= chave.size() ||
            !igual_sem_caixa(consulta.substr(0, chave.size()), chave))
            return std::unexpected("parâmetro desconhecido na URL TURN");
        auto t = consulta.substr(chave.size());
        if (igual_sem_caixa(t, "udp"))
            r.transporte = "udp";
        else if (igual_sem_caixa(t, "tcp"))
            r.transporte = "tcp";
        else
            return std::unexpected("transporte desconhecido na URL TURN");
    }
    return r;
}

std::string codificar_percentual(std::string_view texto) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string r;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up: "ç" is C3 A7 and
    // becomes "%C3%A7". A '%' becomes "%25", so encoding twice changes the text.
    for (unsigned char c : texto) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            r += char(c);
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 0xf];
        }
    }
    return r;
}

}  // namespace telvix::transport
