#include "update/json_estrito.hpp"

#include <telvix/core/json_limitado.hpp>

#include <set>
#include <string>
#include <vector>

namespace telvix::app {

Resultado<nlohmann::json> ler_json_estrito(std::string_view texto) {
    auto valor = ler_json_limitado(texto);
    if (!valor)
        return falha("JSON inválido");
    // The reader keeps the last of two equal keys; a second pass with a callback sees every
    // key and tells a repeated one.
    std::vector<std::set<std::string>> chaves;
    bool repetida = false;
    using Evento = nlohmann::json::parse_event_t;
    auto observar = [&](int, Evento evento, nlohmann::json& parsed) {
        switch (evento) {
            case Evento::object_start:
                chaves.emplace_back();
                break;
            case Evento::object_end:
                if (!chaves.empty())
                    chaves.pop_back();
                break;
            case Evento::key:
                if (!chaves.empty() && !chaves.back().insert(parsed.get<std::string>()).second)
                    repetida = true;
                break;
            default:
                break;
        }
        return true;
    };
    auto ignorado = nlohmann::json::parse(texto.begin(), texto.end(), observar, false);
    (void)ignorado;
    if (repetida)
        return falha("chave repetida no JSON");
    return std::move(*valor);
}

}  // namespace telvix::app
