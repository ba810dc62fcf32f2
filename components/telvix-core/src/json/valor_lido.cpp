#include "json/valor_lido.hpp"

#include <telvix/core/utf8.hpp>

#include "json/texto_json.hpp"

#include <fmt/format.h>

namespace telvix::json {

std::string texto_seguro(std::string_view texto, std::size_t limite) {
    bool cortado = texto.size() > limite;
    if (cortado) {
        texto = texto.substr(0, corte_utf8(texto, limite));
    }
    std::string s;
    escrever_texto(s, texto);
    s = s.substr(1, s.size() - 2);
    if (cortado) {
        s += "...";
    }
    return s;
}

std::string descrever(const Valor& v) {
    using T = Valor::Tipo;
    switch (v.tipo) {
        case T::Nulo:
            return "null";
        case T::Booleano:
            return v.booleano ? "boolean `true`" : "boolean `false`";
        case T::Negativo:
            return fmt::format("integer `{}`", v.negativo);
        case T::SemSinal:
            return fmt::format("integer `{}`", v.sem_sinal);
        case T::Real:
            return fmt::format("floating point `{}`", texto_seguro(v.texto));
        case T::Texto:
            return fmt::format("string \"{}\"", texto_seguro(v.texto));
        case T::Lista:
            return "sequence";
        case T::Objeto:
            return "map";
    }
    return "value";
}

std::string posicao(std::string_view texto, std::size_t consumidos) {
    if (consumidos > texto.size()) {
        consumidos = texto.size();
    }
    std::size_t linha = 1;
    std::size_t inicio_linha = 0;
    for (std::size_t i = 0; i < consumidos; ++i) {
        if (texto[i] == '\n') {
            ++linha;
            inicio_linha = i + 1;
        }
    }
    return fmt::format(" at line {} column {}", linha, consumidos - inicio_linha);
}

}  // namespace telvix::json
