/*
 * Builds the ICE server list from TURN URLs and a STUN setting, and reads the switch that forces
 * relaying. The list has one entry without credentials, holding the STUN URLs derived from the
 * TURN ones, and a second with the TURN URLs and their credentials. No state is kept between
 * calls, and unusable text is skipped or replaced by the default without an error.
 */
#include "host/servidores_ice.hpp"

#include <algorithm>
#include <cctype>

namespace telvix::app {

namespace {

char minuscula(char c) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // may be; hence the cast to unsigned char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return minuscula(x) == minuscula(y);
           });
}

bool comeca_sem_caixa(std::string_view texto, std::string_view prefixo) {
    return texto.size() >= prefixo.size() &&
           iguais_sem_caixa(texto.substr(0, prefixo.size()), prefixo);
}

std::string_view aparar(std::string_view t) {
    auto espaco = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!t.empty() && espaco(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && espaco(t.back()))
        t.remove_suffix(1);
    return t;
}

}  // namespace

std::string stun_padrao(const char* configurado) {
    if (!configurado)
        return std::string(kStunPadrao);
    const std::string_view v(configurado);
    // The lengths reject a bare scheme: "stun:" has 5 characters, "stuns:" 6.
    const bool url = (comeca_sem_caixa(v, "stun:") && v.size() > 5) ||
                     (comeca_sem_caixa(v, "stuns:") && v.size() > 6);
    const bool espaco = std::ranges::any_of(
        v, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    return url && !espaco ? std::string(v) : std::string(kStunPadrao);
}

std::vector<std::string> montar_servidores_ice(const std::vector<std::string>& urls_turn,
                                               std::string_view stun) {
    std::vector<std::string> r{std::string(stun)};
    for (const auto& bruta : urls_turn) {
        std::string_view url = aparar(bruta);
        if (url.empty())
            continue;
        std::string_view esquema;
        std::string_view resto;
        if (comeca_sem_caixa(url, "turns:")) {
            esquema = "stuns:";
            resto = url.substr(6);
        } else if (comeca_sem_caixa(url, "turn:")) {
            esquema = "stun:";
            resto = url.substr(5);
        } else {
            continue;
        }
        // Without a '?', find gives npos and substr keeps everything. "turn:h:3478?transport=udp"
        // and "turn:h:3478?transport=tcp" both become "stun:h:3478", so the second is dropped
        // below.
        resto = resto.substr(0, resto.find('?'));
        std::string candidato = std::string(esquema) + std::string(resto);
        // Catches a URL with no host left, such as "turn:?transport=udp".
        if (candidato.ends_with(':'))
            continue;
        // r already holds `stun`, so a TURN URL that maps to it adds nothing.
        if (std::ranges::any_of(
                r, [&](const std::string& e) { return iguais_sem_caixa(e, candidato); }))
            continue;
        r.push_back(std::move(candidato));
    }
    return r;
}

std::vector<transport::ServidorIce> lista_servidores_ice(const TurnCredentials& turn,
                                                         std::string_view stun) {
    std::vector<transport::ServidorIce> r;
    r.push_back(transport::ServidorIce{montar_servidores_ice(turn.urls, stun), {}, {}});
    if (!turn.urls.empty())
        r.push_back(transport::ServidorIce{turn.urls, turn.username, turn.credential});
    return r;
}

bool relay_forcado(const char* valor) {
    if (!valor)
        return false;
    std::string_view v(valor);
    return v == "1" || iguais_sem_caixa(v, "true");
}

}  // namespace telvix::app
