/*
 * Splits received messages into opcode and payload, reads the item index out of a payload, and
 * builds frames in the same layout.
 */
#include "transferencia/quadros.hpp"

#include <telvix/core/json_limitado.hpp>

namespace telvix::app {

std::optional<Quadro> ler_quadro(std::span<const std::uint8_t> mensagem) {
    // The range test relies on the opcodes being contiguous, 1 to 6; it makes the cast below yield
    // a named value.
    if (mensagem.empty() || mensagem[0] < OP_MANIFESTO || mensagem[0] > OP_CANCELAR) {
        return std::nullopt;
    }
    return Quadro{static_cast<Opcode>(mensagem[0]), mensagem.subspan(1)};
}

std::uint64_t ler_indice_novo_item(std::span<const std::uint8_t> payload) {
    auto doc = ler_json_limitado(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!doc || !doc->is_object()) {
        return INDICE_INVALIDO;
    }
    auto i = doc->find("i");
    if (i == doc->end() || !i->is_number_unsigned()) {
        return INDICE_INVALIDO;
    }
    // Not compared with the number of items here; that is left to the caller.
    return i->get<std::uint64_t>();
}

std::vector<std::uint8_t> montar_quadro(Opcode opcode, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> q;
    q.reserve(1 + payload.size());
    // Without a payload the frame is the opcode alone: FimItem gives the single byte 4.
    q.push_back(static_cast<std::uint8_t>(opcode));
    q.insert(q.end(), payload.begin(), payload.end());
    return q;
}

std::vector<std::uint8_t> montar_quadro(Opcode opcode, std::string_view payload) {
    return montar_quadro(
        opcode, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                              payload.size()));
}

}  // namespace telvix::app
