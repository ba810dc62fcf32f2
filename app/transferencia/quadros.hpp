#pragma once
// Frames of the `file` data channel (transfer protocol version 2): one opcode byte, then its
// payload. The agent sends OP_MANIFESTO, then for each file OP_NOVO_ITEM, its OP_CHUNK frames
// and OP_FIM_ITEM, then OP_COMMIT; OP_CANCELAR at any point gives up.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace telvix::app {

enum class Opcode : std::uint8_t {
    Manifesto = 1,  // UTF-8 JSON manifest
    NovoItem = 2,   // UTF-8 JSON {"i": index of the item in the manifest}
    Chunk = 3,      // raw bytes of the current file
    FimItem = 4,    // no payload
    Commit = 5,     // no payload
    Cancelar = 6,   // no payload
};

inline constexpr std::uint8_t OP_MANIFESTO = 1;
inline constexpr std::uint8_t OP_NOVO_ITEM = 2;
inline constexpr std::uint8_t OP_CHUNK = 3;
inline constexpr std::uint8_t OP_FIM_ITEM = 4;
inline constexpr std::uint8_t OP_COMMIT = 5;
inline constexpr std::uint8_t OP_CANCELAR = 6;

// Largest frame the transport accepts, opcode included.
inline constexpr std::size_t LIMITE_QUADRO_ARQUIVO = 524288;
// Bytes of file data per OP_CHUNK as the agent's page sends them.
inline constexpr std::size_t TAMANHO_CHUNK_ENVIO = 16384;
// Index of an OP_NOVO_ITEM whose payload does not name one; the receiver refuses it.
inline constexpr std::uint64_t INDICE_INVALIDO = std::numeric_limits<std::uint64_t>::max();

struct Quadro {
    Opcode opcode;
    std::span<const std::uint8_t> payload;  // a view into the received message
};

// The opcode and payload of one received message; none for an empty message or an unknown
// opcode, which are ignored without an answer.
std::optional<Quadro> ler_quadro(std::span<const std::uint8_t> mensagem);

// The index that an OP_NOVO_ITEM names: the "i" of a JSON object when it is a non-negative
// integer, otherwise INDICE_INVALIDO.
std::uint64_t ler_indice_novo_item(std::span<const std::uint8_t> payload);

// One frame as the sender writes it.
std::vector<std::uint8_t> montar_quadro(Opcode opcode, std::span<const std::uint8_t> payload = {});
std::vector<std::uint8_t> montar_quadro(Opcode opcode, std::string_view payload);

}  // namespace telvix::app
