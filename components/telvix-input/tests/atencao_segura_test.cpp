// Ctrl+Alt+Del on the keyboards the input lock holds, from the XInput2 key events as the
// server delivers them to the lock's connection.
#include "../src/linux/atencao_segura_x11.hpp"

#include <gtest/gtest.h>

#include <xcb/xinput.h>

#include <vector>

using telvix::input::linux_x11::TeclasAtencaoSegura;

namespace {

// The major opcode given both to the object under test and to its events; the tests need only that
// the two agree.
constexpr std::uint8_t kOpcode = 131;
// kDel and kDelTeclado are two different keys that both end the sequence; kA is one that must not.
constexpr std::uint8_t kCtrlE = 37, kCtrlD = 105, kAltE = 64, kAltD = 108, kDel = 119,
                       kDelTeclado = 91, kA = 38;

// The device is part of each key so that a case can spread the sequence over two keyboards.
struct Tecla {
    std::uint16_t dispositivo;
    std::uint8_t codigo;
    bool down;
};

// The event's bytes as xcb hands them over.
xcb_input_key_press_event_t evento(const Tecla& t, std::uint8_t extensao = kOpcode) {
    // Zeroed, so the event's own modifier state stays empty: Ctrl and Alt can be known only from
    // the key events that came before.
    xcb_input_key_press_event_t e{};
    e.response_type = XCB_GE_GENERIC;
    // All extensions share XCB_GE_GENERIC, so this opcode and the event type below are what
    // identify an XInput2 key event.
    e.extension = extensao;
    e.event_type = t.down ? XCB_INPUT_KEY_PRESS : XCB_INPUT_KEY_RELEASE;
    e.deviceid = t.dispositivo;
    e.sourceid = t.dispositivo;
    e.detail = t.codigo;
    return e;
}

// The index of the event that completed the sequence, or -1.
int completa_em(const std::vector<Tecla>& teclas) {
    // New for each sequence, so no key held in one case carries over to the next.
    TeclasAtencaoSegura s(kOpcode);
    for (std::size_t i = 0; i < teclas.size(); ++i) {
        const auto e = evento(teclas[i]);
        // Stops at the first completion; in the repeated Del case the second Del is never fed and
        // the index stays 2.
        if (s.tratar(reinterpret_cast<const xcb_generic_event_t&>(e)))
            return static_cast<int>(i);
    }
    return -1;
}

TEST(TeclasAtencaoSegura, SequenciasDeTeclas) {
    struct Caso {
        const char* nome;
        std::vector<Tecla> teclas;
        int completa;
    } casos[] = {
        {"ctrl alt del", {{7, kCtrlE, true}, {7, kAltE, true}, {7, kDel, true}}, 2},
        {"alt ctrl del", {{7, kAltE, true}, {7, kCtrlE, true}, {7, kDel, true}}, 2},
        {"lado direito e del do teclado numérico",
         {{7, kCtrlD, true}, {7, kAltD, true}, {7, kDelTeclado, true}},
         2},
        {"ctrl e alt em teclados diferentes",
         {{7, kCtrlE, true}, {9, kAltE, true}, {9, kDel, true}},
         2},
        {"del antes dos modificadores", {{7, kDel, true}, {7, kCtrlE, true}, {7, kAltE, true}}, -1},
        {"ctrl del sem alt", {{7, kCtrlE, true}, {7, kDel, true}}, -1},
        {"alt solto antes do del",
         {{7, kCtrlE, true}, {7, kAltE, true}, {7, kAltE, false}, {7, kDel, true}},
         -1},
        {"ctrl alt e outra tecla", {{7, kCtrlE, true}, {7, kAltE, true}, {7, kA, true}}, -1},
        {"del repetido com ctrl alt: completa na primeira",
         {{7, kCtrlE, true}, {7, kAltE, true}, {7, kDel, true}, {7, kDel, true}},
         2},
    };
    for (const auto& c : casos)
        EXPECT_EQ(completa_em(c.teclas), c.completa) << c.nome;
}

// One object takes all the steps, so their order matters: each Del shows whether the events before
// it were wrongly counted as held modifiers.
TEST(TeclasAtencaoSegura, EventosDeOutraExtensaoOuTipoNaoContam) {
    TeclasAtencaoSegura s(kOpcode);
    auto tratar = [&](const xcb_input_key_press_event_t& e) {
        return s.tratar(reinterpret_cast<const xcb_generic_event_t&>(e));
    };
    EXPECT_FALSE(tratar(evento({7, kCtrlE, true}, kOpcode + 1)));
    EXPECT_FALSE(tratar(evento({7, kAltE, true}, kOpcode + 1)));
    EXPECT_FALSE(tratar(evento({7, kDel, true})));  // the modifiers came from elsewhere

    // In a core event the second byte is the key code, where an extension event has its opcode.
    xcb_key_press_event_t nucleo{};  // a core event with the same numbers
    nucleo.response_type = XCB_KEY_PRESS;
    nucleo.detail = kCtrlE;
    EXPECT_FALSE(s.tratar(reinterpret_cast<const xcb_generic_event_t&>(nucleo)));
    // Alt is genuine this time, which leaves Ctrl as the only key missing: had the core event
    // counted, the Del below would complete the sequence.
    EXPECT_FALSE(tratar(evento({7, kAltE, true})));
    EXPECT_FALSE(tratar(evento({7, kDel, true})));
}

}  // namespace
