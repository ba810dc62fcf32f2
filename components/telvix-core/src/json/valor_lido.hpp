#pragma once
// A JSON document read through the SAX interface so that every member is kept in its order,
// repeated keys included, with the byte offsets the error messages need. Values nested deeper
// than a fixed level keep only their kind, which bounds memory and recursion.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::json {

struct Membro;

struct Valor {
    enum class Tipo : std::uint8_t {
        Nulo,
        Booleano,
        Negativo,
        SemSinal,
        Real,
        Texto,
        Lista,
        Objeto
    };
    Tipo tipo = Tipo::Nulo;
    bool booleano = false;
    std::int64_t negativo = 0;
    std::uint64_t sem_sinal = 0;
    std::string texto;            // a string, or the literal of a real number
    std::vector<Valor> itens;     // Lista
    std::vector<Membro> membros;  // Objeto, in document order
};

struct Membro {
    std::string chave;
    Valor valor;
};

// How the value found is described in type errors: null, boolean `true`, integer `5`,
// floating point `1.5`, string "abc", sequence, map. Control characters come out escaped and
// long strings are shortened, so the text is safe for a log line.
std::string descrever(const Valor& v);

// " at line L column C" for the position just after `consumidos` bytes of `texto`.
std::string posicao(std::string_view texto, std::size_t consumidos);

// `texto` as the inside of a JSON string (escaped, without the quotes), shortened past
// `limite` bytes.
std::string texto_seguro(std::string_view texto, std::size_t limite = 100);

}  // namespace telvix::json
