#pragma once
// Items that the transport session hands to the host session through its queues.
#include <chrono>
#include <cstdint>
#include <vector>

namespace telvix::transport {

// One-byte connection-state code.
enum class EstadoConexaoTransporte : std::uint8_t {
    Outro = 0,  // not yet known, new, connecting
    Conectado = 1,
    Desconectado = 2,  // also: the viewer has gone silent
    Falhou = 3,
    Fechado = 4,
    // Media may only go through a relay, and gathering ended without one: the relay refused
    // the credentials or did not answer, so the connection can never come up.
    SemRelay = 5,
};

// One message of the "input" or "pointer" channel, with the instant it arrived.
struct ItemInput {
    std::chrono::steady_clock::time_point recebido_em;
    std::vector<std::uint8_t> dados;  // one binary input message, not decoded here
};

}  // namespace telvix::transport
