#include <telvix/core/json_limitado.hpp>

namespace telvix {

namespace {

// Deepest nesting of arrays and objects, brackets inside strings not counted. Stops counting
// once the limit is passed.
std::size_t profundidade(std::string_view texto, std::size_t limite) {
    std::size_t nivel = 0;
    std::size_t maximo = 0;
    bool em_texto = false;
    bool escape = false;
    for (char c : texto) {
        if (em_texto) {
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (c == '"') {
                em_texto = false;
            }
            continue;
        }
        if (c == '"') {
            em_texto = true;
        } else if (c == '[' || c == '{') {
            if (++nivel > maximo) {
                maximo = nivel;
                if (maximo > limite) {
                    return maximo;
                }
            }
        } else if ((c == ']' || c == '}') && nivel > 0) {
            --nivel;
        }
    }
    return maximo;
}

}  // namespace

std::optional<nlohmann::json> ler_json_limitado(std::string_view texto,
                                                std::size_t profundidade_maxima) {
    if (texto.starts_with("\xEF\xBB\xBF") ||
        profundidade(texto, profundidade_maxima) > profundidade_maxima) {
        return std::nullopt;
    }
    try {
        auto valor = nlohmann::json::parse(texto, nullptr, /*allow_exceptions=*/false);
        if (valor.is_discarded()) {
            return std::nullopt;
        }
        return valor;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace telvix
