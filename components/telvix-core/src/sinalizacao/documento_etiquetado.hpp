#pragma once
// First pass over one signalling message: a JSON object whose member "tipo" names the message.
// The tag is checked the moment it is read (an unknown or mistyped tag stops the reading
// there); every other member is kept, in order, for the second pass that reads the fields.
#include "json/valor_lido.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::sinalizacao {

struct DocumentoEtiquetado {
    std::size_t indice_tipo = 0;        // position of the tag in `tipos`
    std::vector<json::Membro> membros;  // every member but the tag, in document order
    std::size_t fim_objeto = 0;         // bytes consumed up to the closing brace
};

// `tipos`: the known tags in declared order; `nome_enum`: how the message type is named in
// errors ("ServerToAgent"). On failure, the complete error text with its position.
// Characters after the object are not looked at here.
std::expected<DocumentoEtiquetado, std::string> ler_documento_etiquetado(
    std::string_view texto, std::span<const std::string_view> tipos, std::string_view nome_enum);

}  // namespace telvix::sinalizacao
