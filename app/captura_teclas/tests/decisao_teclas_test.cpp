/*
 * Replays key sequences through the decision function and compares the swallow flag and the
 * records at each step. Teclado stands in for the system: it keeps the diversion state between
 * keys and moves the physical modifier state along after each one, so a sequence needs to list
 * just its events. Tests that need a mismatch, such as a release nobody saw, change `fisico` or
 * `ativo` by hand between keys.
 */
#include "captura_teclas/decisao_teclas.hpp"

#include <gtest/gtest.h>

using namespace telvix::app;

namespace {

constexpr std::uint32_t VK_A = 0x41;
constexpr std::uint32_t VK_S = 0x53;

EventoTecla tecla(std::uint32_t vk, std::uint16_t sc, bool ext, bool down) {
    return {vk, sc, ext, down, false};
}

// Replays one sequence, with the system's modifier state following the physical keys.
struct Teclado {
    TeclasDesviadas estado;
    EstadoFisico fisico;
    bool ativo = true;

    DecisaoTecla apertar(const EventoTecla& ev) {
        // The decision runs before `fisico` is updated, because EstadoFisico describes what was
        // held before the event. A diverted Ctrl press therefore lists Ctrl through its own
        // `down`, not through the physical state.
        auto d = decidir_tecla(estado, ev, ativo, fisico);
        // An injected key leaves the simulated hardware untouched, just as the decision leaves its
        // own state untouched.
        if (!ev.injetada) {
            for (std::size_t i = 0; i < MODIFICADORES.size(); ++i)
                if (MODIFICADORES[i].sc == ev.sc && MODIFICADORES[i].ext == ev.ext)
                    fisico.modificador[i] = ev.down;
            // The indices follow the order of MODIFICADORES: 0 and 1 are Ctrl, 2 and 3 Shift, 4
            // and 5 Alt. Reordering that table breaks these three lines.
            fisico.alt = fisico.modificador[4] || fisico.modificador[5];
            fisico.ctrl = fisico.modificador[0] || fisico.modificador[1];
            fisico.shift = fisico.modificador[2] || fisico.modificador[3];
        }
        return d;
    }
};

// The suffix gives the direction: _D goes down, _U goes up. Scan code and extended flag must match
// MODIFICADORES for the modifiers, or `apertar` will not update the physical state.
const EventoTecla LWIN_D = tecla(VK_LWIN, 0x5B, true, true);
const EventoTecla LWIN_U = tecla(VK_LWIN, 0x5B, true, false);
const EventoTecla ALT_D = tecla(VK_LMENU, 0x38, false, true);
const EventoTecla ALT_U = tecla(VK_LMENU, 0x38, false, false);
const EventoTecla CTRL_D = tecla(VK_LCONTROL, 0x1D, false, true);
const EventoTecla CTRL_U = tecla(VK_LCONTROL, 0x1D, false, false);
const EventoTecla SHIFT_D = tecla(VK_LSHIFT, 0x2A, false, true);
const EventoTecla SHIFT_U = tecla(VK_LSHIFT, 0x2A, false, false);
const EventoTecla TAB_D = tecla(VK_TAB, 0x0F, false, true);
const EventoTecla TAB_U = tecla(VK_TAB, 0x0F, false, false);
const EventoTecla ESC_D = tecla(VK_ESCAPE, 0x01, false, true);
const EventoTecla F4_D = tecla(VK_F4, 0x3E, false, true);
const EventoTecla S_D = tecla(VK_S, 0x1F, false, true);
const EventoTecla S_U = tecla(VK_S, 0x1F, false, false);

// One key and what must come of it; a `nullopt` record means the page is sent nothing for that
// key.
struct Passo {
    EventoTecla ev;
    bool engolir;
    std::optional<TeclaSistema> evento;
};

// In "Alt+Tab", Alt's press passes without a record but sets `fisico.alt`, so Tab's press is
// diverted and lists Alt. Tab's release is diverted because the press is in the list. Alt's
// release then passes with `sincronizar` true and no modifiers, since a key going up does not list
// itself.
TEST(DecisaoTeclas, Sequencias) {
    const TeclaFisica alt{0x38, false}, ctrl{0x1D, false}, shift{0x2A, false};
    struct Caso {
        const char* nome;
        std::vector<Passo> passos;
    } casos[] = {
        {"Windows sozinha",
         {{LWIN_D, true, TeclaSistema{0x5B, true, true, {}, false}},
          {LWIN_U, true, TeclaSistema{0x5B, true, false, {}, false}}}},
        {"Alt+Tab",
         {{ALT_D, false, std::nullopt},
          {TAB_D, true, TeclaSistema{0x0F, false, true, {alt}, false}},
          {TAB_U, true, TeclaSistema{0x0F, false, false, {alt}, false}},
          {ALT_U, false, TeclaSistema{0x38, false, false, {}, true}}}},
        {"Ctrl+Esc desviado, Ctrl+Tab não",
         {{CTRL_D, false, std::nullopt},
          {ESC_D, true, TeclaSistema{0x01, false, true, {ctrl}, false}},
          {TAB_D, false, std::nullopt},
          {CTRL_U, false, TeclaSistema{0x1D, false, false, {}, true}}}},
        {"Esc e F4 sozinhos passam", {{ESC_D, false, std::nullopt}, {F4_D, false, std::nullopt}}},
        {"Alt+F4",
         {{ALT_D, false, std::nullopt},
          {F4_D, true, TeclaSistema{0x3E, false, true, {alt}, false}}}},
        {"Windows+Shift+S",
         {{LWIN_D, true, TeclaSistema{0x5B, true, true, {}, false}},
          {SHIFT_D, true, TeclaSistema{0x2A, false, true, {shift}, false}},
          {S_D, true, TeclaSistema{0x1F, false, true, {shift}, false}},
          {S_U, true, TeclaSistema{0x1F, false, false, {shift}, false}},
          {SHIFT_U, true, TeclaSistema{0x2A, false, false, {}, false}},
          {LWIN_U, true, TeclaSistema{0x5B, true, false, {}, false}}}},
        {"Ctrl desviado lista a si mesmo ao descer, não ao subir",
         {{LWIN_D, true, TeclaSistema{0x5B, true, true, {}, false}},
          {CTRL_D, true, TeclaSistema{0x1D, false, true, {ctrl}, false}},
          {CTRL_U, true, TeclaSistema{0x1D, false, false, {}, false}}}},
        {"repetição manda um registro por repetição",
         {{LWIN_D, true, TeclaSistema{0x5B, true, true, {}, false}},
          {LWIN_D, true, TeclaSistema{0x5B, true, true, {}, false}}}},
        {"tecla injetada nunca é desviada",
         {{EventoTecla{VK_LWIN, 0x5B, true, true, true}, false, std::nullopt}}},
        {"tecla comum passa sem evento", {{S_D, false, std::nullopt}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A fresh keyboard per case, so keys left held at the end of one, as in "Alt+F4", do not
        // leak into the next.
        Teclado t;
        for (std::size_t i = 0; i < c.passos.size(); ++i) {
            const auto& p = c.passos[i];
            auto d = t.apertar(p.ev);
            EXPECT_EQ(d.engolir, p.engolir) << "passo " << i;
            EXPECT_EQ(d.evento, p.evento) << "passo " << i;
        }
    }
}

// The Windows press sets `estado.windows` while inactive but is not added to `desviadas`. That
// flag alone is what diverts S once capture is active again.
TEST(DecisaoTeclas, InativoNaoDesviaMasSegueAWindows) {
    Teclado t;
    t.ativo = false;
    EXPECT_FALSE(t.apertar(LWIN_D).engolir);
    EXPECT_TRUE(t.estado.windows);
    EXPECT_FALSE(t.apertar(ALT_U).evento);  // no sync event while inactive
    // Back in front while Windows is still held: the next key is diverted.
    t.ativo = true;
    EXPECT_TRUE(t.apertar(S_D).engolir);
}

// Alt's press passes, so just Tab and then Windows are in the list, and they come out in reverse.
// With the list drained and capture inactive, Tab's real release passes and leaves nothing to
// release a second time.
TEST(DecisaoTeclas, SoltarDesviadasDaNovaParaAVelhaEDepoisSobePassaAdiante) {
    Teclado t;
    t.apertar(ALT_D);
    t.apertar(TAB_D);
    t.apertar(LWIN_D);
    auto soltas = soltar_teclas_desviadas(t.estado);
    ASSERT_EQ(soltas.size(), 2u);
    EXPECT_EQ(soltas[0], (TeclaSistema{0x5B, true, false, {}, false}));
    EXPECT_EQ(soltas[1], (TeclaSistema{0x0F, false, false, {}, false}));
    EXPECT_TRUE(t.estado.desviadas.empty());
    t.ativo = false;  // capture off: the physical release reaches the agent's own machine
    EXPECT_FALSE(t.apertar(TAB_U).engolir);
    EXPECT_TRUE(soltar_teclas_desviadas(t.estado).empty());
}

// The list is edited only for diverted events, so a release that passes while inactive leaves its
// key there. A later drain still gives the page that release.
TEST(DecisaoTeclas, DesviadaSoltaComOutraJanelaNaFrentePassaEFicaNaLista) {
    Teclado t;
    t.apertar(LWIN_D);
    t.ativo = false;
    EXPECT_FALSE(t.apertar(LWIN_U).engolir);
    EXPECT_EQ(t.estado.desviadas, (std::vector<TeclaFisica>{{0x5B, true}}));
}

// Alt went up where the keys did not come this way (another program held the keyboard): the
// next key finds it up and the page is told first, so the client does not keep it down.
TEST(DecisaoTeclas, ModificadorSoltoForaDaVistaSincronizaAntesDaProximaTecla) {
    const TeclaFisica alt{0x38, false}, ctrl{0x1D, false};
    Teclado t;
    t.apertar(CTRL_D);
    t.apertar(ALT_D);
    EXPECT_EQ(t.apertar(TAB_D).evento, (TeclaSistema{0x0F, false, true, {ctrl, alt}, false}));
    EXPECT_EQ(t.apertar(TAB_U).evento, (TeclaSistema{0x0F, false, false, {ctrl, alt}, false}));
    t.fisico.modificador[4] = false;  // Alt's release went elsewhere
    t.fisico.alt = false;
    // The page was last told Ctrl and Alt are held, but just Ctrl still is. S therefore brings one
    // earlier release, for Alt, listing Ctrl, and `informados` shrinks to Ctrl, which is why the
    // next key adds nothing.
    auto d = t.apertar(S_D);
    EXPECT_EQ(d.antes, (std::vector<TeclaSistema>{{0x38, false, false, {ctrl}, true}}));
    EXPECT_FALSE(d.engolir);
    EXPECT_FALSE(d.evento);
    EXPECT_TRUE(t.apertar(S_U).antes.empty());  // told once
    // The modifier's own release, seen, is the ordinary record and nothing more.
    d = t.apertar(CTRL_U);
    // Ctrl is still in `informados` here, but the event's own key is left out of `antes`, so its
    // release is reported once.
    EXPECT_TRUE(d.antes.empty());
    EXPECT_EQ(d.evento, (TeclaSistema{0x1D, false, false, {}, true}));
}

// The text comparison depends on `ordered_json`, which keeps insertion order; plain
// `nlohmann::json` would sort the keys. Scan codes appear in decimal: 56 is 0x38 and 29 is 0x1D.
TEST(DecisaoTeclas, JsonNaOrdemDoEvento) {
    TeclaSistema t{15, false, true, {{56, false}, {29, true}}, false};
    EXPECT_EQ(
        json_tecla_sistema(t).dump(),
        R"({"sc":15,"ext":false,"down":true,"modificadores":[[56,false],[29,true]],"sincronizar":false})");
}

}  // namespace
