/*
 * Cuts a URL into scheme, authority, host, port and request target, working on views of the input
 * and copying only the pieces it keeps. The cuts run from left to right, and the first failed
 * check ends the call with an error. Nothing is percent-decoded, and only the scheme is
 * lower-cased.
 */
#include <telvix/core/url.hpp>

namespace telvix {

namespace {

std::string minusculas(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The limit of five characters keeps v at 99999 or less, so it cannot overflow before the range
// check. Leading zeros are accepted: "00080" gives 80.
std::optional<std::uint16_t> porta_decimal(std::string_view s) {
    if (s.empty() || s.size() > 5)
        return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v == 0 || v > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// Read as unsigned char so that bytes from 0x80 up do not turn negative and match the first test;
// they pass.
bool tem_controle_ou_espaco(std::string_view s) {
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

}  // namespace

Resultado<UrlDividida> dividir_url(std::string_view url) {
    UrlDividida u;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return falha("URL sem esquema: " + std::string(url));
    u.esquema = minusculas(url.substr(0, sep));
    const auto resto = url.substr(sep + 3);
    // A query or fragment may follow the host directly, so a slash is not the only end of the
    // authority.
    const auto fim_autoridade = resto.find_first_of("/?#");
    const auto autoridade = resto.substr(0, fim_autoridade);
    auto caminho = fim_autoridade == std::string_view::npos ? std::string_view{}
                                                            : resto.substr(fim_autoridade);
    if (const auto f = caminho.find('#'); f != std::string_view::npos)
        caminho = caminho.substr(0, f);
    if (autoridade.find('@') != std::string_view::npos)
        return falha("URL com credenciais não é aceita");
    std::string_view porta;
    if (!autoridade.empty() && autoridade.front() == '[') {
        const auto fecha = autoridade.find(']');
        if (fecha == std::string_view::npos)
            return falha("endereço IPv6 sem ']' na URL");
        // The host loses its brackets, while u.autoridade keeps them: "[::1]:8080" gives host
        // "::1" and port 8080.
        u.host = std::string(autoridade.substr(1, fecha - 1));
        const auto depois = autoridade.substr(fecha + 1);
        if (!depois.empty()) {
            if (depois.front() != ':')
                return falha("URL inválida: " + std::string(url));
            porta = depois.substr(1);
        }
    } else {
        const auto dp = autoridade.rfind(':');
        // Without a colon dp is npos, and substr then takes the whole authority.
        u.host = std::string(autoridade.substr(0, dp));
        if (dp != std::string_view::npos)
            porta = autoridade.substr(dp + 1);
    }
    if (u.host.empty())
        return falha("URL sem host: " + std::string(url));
    if (tem_controle_ou_espaco(u.host))
        return falha("host inválido na URL");
    // A colon with nothing after it leaves u.porta unset, just as no colon does.
    if (!porta.empty()) {
        u.porta = porta_decimal(porta);
        if (!u.porta)
            return falha("porta inválida na URL: " + std::string(porta));
    }
    if (tem_controle_ou_espaco(caminho))
        return falha("caractere inválido no caminho da URL");
    u.autoridade = std::string(autoridade);
    u.alvo = caminho.empty() ? "/" : std::string(caminho);
    if (u.alvo.front() == '?')
        u.alvo.insert(0, "/");
    return u;
}

}  // namespace telvix
