#include "agent/url_websocket.hpp"

#include <algorithm>
#include <cctype>

namespace telvix::app {

Resultado<UrlWebSocket> analisar_url_websocket(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return falha("URL inválida (sem esquema): " + std::string(url));
    std::string esquema(url.substr(0, sep));
    std::ranges::transform(esquema, esquema.begin(),
                           [](unsigned char c) { return std::tolower(c); });
    UrlWebSocket u;
    if (esquema == "wss")
        u.tls = true;
    else if (esquema != "ws")
        return falha("URL inválida (esquema não é ws nem wss): " + std::string(url));
    auto resto = url.substr(sep + 3);
    auto fim_autoridade = resto.find_first_of("/?#");
    auto autoridade = resto.substr(0, fim_autoridade);
    u.alvo =
        fim_autoridade == std::string_view::npos ? "/" : std::string(resto.substr(fim_autoridade));
    if (auto h = u.alvo.find('#'); h != std::string::npos)
        u.alvo.resize(h);
    if (u.alvo.empty() || u.alvo.front() != '/')
        u.alvo.insert(u.alvo.begin(), '/');
    if (autoridade.find('@') != std::string_view::npos)
        return falha("URL inválida (credenciais não são aceitas): " + std::string(url));
    u.host_cabecalho = std::string(autoridade);
    std::string_view porta;
    if (!autoridade.empty() && autoridade.front() == '[') {
        auto f = autoridade.find(']');
        if (f == std::string_view::npos)
            return falha("URL inválida: " + std::string(url));
        u.host = std::string(autoridade.substr(1, f - 1));
        auto depois = autoridade.substr(f + 1);
        if (!depois.empty()) {
            if (depois.front() != ':')
                return falha("URL inválida: " + std::string(url));
            porta = depois.substr(1);
        }
    } else {
        auto dp = autoridade.rfind(':');
        u.host = std::string(autoridade.substr(0, dp));
        if (dp != std::string_view::npos)
            porta = autoridade.substr(dp + 1);
    }
    if (u.host.empty())
        return falha("URL inválida (sem host): " + std::string(url));
    if (!porta.empty()) {
        if (porta.size() > 5 ||
            !std::ranges::all_of(porta, [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(std::string(porta)) > 65535)
            return falha("URL inválida (porta): " + std::string(url));
        u.porta = std::string(porta);
    } else {
        u.porta = u.tls ? "443" : "80";
    }
    return u;
}

}  // namespace telvix::app
