#pragma once
// The machine's monitors, each with one global index: the monitors of the first screen (or
// adapter) in order, then those of the next, and so on.
#include <telvix/captura/erro_captura.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvix::captura {

// Desktop coordinates; right and bottom are exclusive.
struct Retangulo {
    std::int32_t esquerda = 0;
    std::int32_t topo = 0;
    std::int32_t direita = 0;
    std::int32_t base = 0;
    std::int64_t largura() const { return std::int64_t{direita} - esquerda; }
    std::int64_t altura() const { return std::int64_t{base} - topo; }
    friend bool operator==(const Retangulo&, const Retangulo&) = default;
};

struct MonitorCaptura {
    std::string nome;             // the display server's name for it, UTF-8
    std::uint64_t indice = 0;     // global index
    std::uint64_t adaptador = 0;  // screen (adapter) that drives it
    std::uint64_t saida = 0;      // position among that screen's monitors
    Retangulo retangulo;
    bool anexado = true;       // part of the desktop
    std::uint8_t rotacao = 0;  // 0, 1, 2, 3 for 0, 90, 180, 270 degrees; 4 unknown
    friend bool operator==(const MonitorCaptura&, const MonitorCaptura&) = default;
};

// Every monitor in enumeration order. Fails only when the display cannot be reached.
ResultadoCaptura<std::vector<MonitorCaptura>> listar_monitores();

// A description of what drives the monitor (for reports), or nothing.
std::optional<std::string> localizar_saida(std::uint64_t indice);

}  // namespace telvix::captura
