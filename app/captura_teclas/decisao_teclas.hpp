#pragma once
// System-key capture, the decision part: which key transitions of the agent's own keyboard are
// kept from the local system (the Windows keys, Alt+Tab, Alt+F4, Ctrl/Alt+Esc, and any key while
// a Windows key is held) and handed to the page instead, so they reach the client. Pure: the
// platform's keyboard watcher feeds it events and the modifiers' physical state.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvix::app {

using TeclaFisica = std::pair<std::uint16_t, bool>;  // scan code, extended

// One diverted key transition, the payload of "telvix:tecla_sistema".
struct TeclaSistema {
    std::uint16_t sc = 0;
    bool ext = false;
    bool down = false;
    std::vector<TeclaFisica> modificadores;  // held once this event took effect, table order
    bool sincronizar = false;  // a modifier release that was not diverted, for the page's state
    friend bool operator==(const TeclaSistema&, const TeclaSistema&) = default;
};

// {"sc":…,"ext":…,"down":…,"modificadores":[[sc,ext],…],"sincronizar":…}, keys in this order.
nlohmann::ordered_json json_tecla_sistema(const TeclaSistema& t);

// Virtual keys the rules name.
inline constexpr std::uint32_t VK_TAB = 0x09;
inline constexpr std::uint32_t VK_SHIFT = 0x10;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_MENU = 0x12;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;
inline constexpr std::uint32_t VK_LWIN = 0x5B;
inline constexpr std::uint32_t VK_RWIN = 0x5C;
inline constexpr std::uint32_t VK_F4 = 0x73;
inline constexpr std::uint32_t VK_LSHIFT = 0xA0;
inline constexpr std::uint32_t VK_RSHIFT = 0xA1;
inline constexpr std::uint32_t VK_LCONTROL = 0xA2;
inline constexpr std::uint32_t VK_RCONTROL = 0xA3;
inline constexpr std::uint32_t VK_LMENU = 0xA4;
inline constexpr std::uint32_t VK_RMENU = 0xA5;

struct Modificador {
    std::uint32_t vk;
    std::uint16_t sc;
    bool ext;
};
// In the order the records list them.
inline constexpr std::array<Modificador, 6> MODIFICADORES{{
    {VK_LCONTROL, 0x1D, false},
    {VK_RCONTROL, 0x1D, true},
    {VK_LSHIFT, 0x2A, false},
    {VK_RSHIFT, 0x36, false},
    {VK_LMENU, 0x38, false},
    {VK_RMENU, 0x38, true},
}};

// What the system says is held right now (before this event).
struct EstadoFisico {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    std::array<bool, 6> modificador{};  // per entry of MODIFICADORES
};

struct EventoTecla {
    std::uint32_t vk = 0;
    std::uint16_t sc = 0;
    bool ext = false;
    bool down = false;
    bool injetada = false;  // our own (or any program's) injected input: never diverted
};

// The keys diverted and not yet released, and the modifiers as far as the watcher knows.
struct TeclasDesviadas {
    std::vector<TeclaFisica> desviadas;  // in the order diverted, no duplicates
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool windows = false;
    // The modifiers the page was last told are held (the list of the last record).
    std::vector<TeclaFisica> informados;
};

struct DecisaoTecla {
    bool engolir = false;  // keep the key from the local system
    // For the page, before `evento`: the releases of modifiers it was told are held that went
    // up where this watch could not see them (the system's state says so now).
    std::vector<TeclaSistema> antes;
    std::optional<TeclaSistema> evento;  // for the page
};

// One key event. `ativo`: capture is on and a window of this program is in front.
DecisaoTecla decidir_tecla(TeclasDesviadas& estado, const EventoTecla& ev, bool ativo,
                           const EstadoFisico& fisico);

// Takes every diverted key (the list empties) and gives their releases, newest first.
std::vector<TeclaSistema> soltar_teclas_desviadas(TeclasDesviadas& estado);

bool eh_tecla_modificadora(std::uint32_t vk);

}  // namespace telvix::app
