/*
 * Judges each key transition from the state passed in and builds the records the page gets;
 * callers that share one TeclasDesviadas must serialise their calls. A diverted press stays in
 * `desviadas` until its release arrives while capture is active or the list is drained, so press
 * and release take the same way. `informados` remembers the modifiers of the last record, which
 * lets a later call correct the ones that were released unseen.
 */
#include "captura_teclas/decisao_teclas.hpp"

#include <algorithm>

namespace telvix::app {

namespace {

bool contem(const std::vector<TeclaFisica>& v, const TeclaFisica& t) {
    return std::find(v.begin(), v.end(), t) != v.end();
}

}  // namespace

bool eh_tecla_modificadora(std::uint32_t vk) {
    // Covers the codes without a side (0x10 to 0x12) and those with one (0xA0 to 0xA5). The
    // Windows keys are in neither range, so an undiverted release of theirs makes no synchronising
    // record.
    return (vk >= VK_SHIFT && vk <= VK_MENU) || (vk >= VK_LSHIFT && vk <= VK_RMENU);
}

nlohmann::ordered_json json_tecla_sistema(const TeclaSistema& t) {
    nlohmann::ordered_json mods = nlohmann::ordered_json::array();
    for (const auto& [sc, ext] : t.modificadores)
        mods.push_back(nlohmann::ordered_json::array({sc, ext}));
    nlohmann::ordered_json j;
    j["sc"] = t.sc;
    j["ext"] = t.ext;
    j["down"] = t.down;
    j["modificadores"] = std::move(mods);
    j["sincronizar"] = t.sincronizar;
    return j;
}

DecisaoTecla decidir_tecla(TeclasDesviadas& st, const EventoTecla& ev, bool ativo,
                           const EstadoFisico& fisico) {
    if (ev.injetada)
        return {};
    // The system's view replaces these three flags on each event. EstadoFisico has no Windows
    // flag, so `st.windows` relies on the switch below, which runs even while capture is inactive.
    st.alt = fisico.alt;
    st.ctrl = fisico.ctrl;
    st.shift = fisico.shift;
    const TeclaFisica tecla{ev.sc, ev.ext};
    DecisaoTecla d;

    // Modifiers the page holds that are up now, without their release having come this way.
    if (ativo && !st.informados.empty()) {
        std::vector<TeclaFisica> presos;
        for (std::size_t i = 0; i < MODIFICADORES.size(); ++i) {
            const TeclaFisica par{MODIFICADORES[i].sc, MODIFICADORES[i].ext};
            if (fisico.modificador[i] || contem(st.desviadas, par))
                presos.push_back(par);
        }
        // The event's own key is skipped because its release gets an ordinary record further down.
        for (const auto& par : st.informados)
            if (par != tecla && !contem(presos, par))
                d.antes.push_back(TeclaSistema{par.first, par.second, false, presos, true});
        if (!d.antes.empty())
            st.informados = std::move(presos);
    }

    // The checks see the flags as they were before this event.
    bool desviar = false;
    if (ativo) {
        if (ev.down) {
            desviar = ev.vk == VK_LWIN || ev.vk == VK_RWIN || st.windows ||
                      ((ev.vk == VK_TAB || ev.vk == VK_F4) && st.alt) ||
                      (ev.vk == VK_ESCAPE && (st.alt || st.ctrl));
        } else {
            // Modifiers do not matter for a release: after Alt+Tab, Tab's release is still
            // diverted when Alt went up first.
            desviar = contem(st.desviadas, tecla);
        }
    }

    switch (ev.vk) {
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT:
            st.shift = ev.down;
            break;
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL:
            st.ctrl = ev.down;
            break;
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
            st.alt = ev.down;
            break;
        case VK_LWIN:
        case VK_RWIN:
            st.windows = ev.down;
            break;
        default:
            break;
    }

    if (desviar) {
        // Auto-repeat brings more presses of a held key; it is listed once, though each repeat
        // still yields a record.
        if (ev.down && !contem(st.desviadas, tecla))
            st.desviadas.push_back(tecla);
        else if (!ev.down)
            st.desviadas.erase(std::remove(st.desviadas.begin(), st.desviadas.end(), tecla),
                               st.desviadas.end());
    }

    const bool sincronizar = !desviar && ativo && !ev.down && eh_tecla_modificadora(ev.vk);
    if (!desviar && !sincronizar)
        return d;

    TeclaSistema t{ev.sc, ev.ext, ev.down, {}, sincronizar};
    for (std::size_t i = 0; i < MODIFICADORES.size(); ++i) {
        const auto& m = MODIFICADORES[i];
        const TeclaFisica par{m.sc, m.ext};
        // `fisico` predates the event, so the key itself goes by `ev.down`: a modifier lists
        // itself going down and not going up.
        const bool listar =
            par == tecla ? ev.down : (fisico.modificador[i] || contem(st.desviadas, par));
        if (listar)
            t.modificadores.push_back(par);
    }
    st.informados = t.modificadores;
    d.engolir = desviar;
    d.evento = std::move(t);
    return d;
}

std::vector<TeclaSistema> soltar_teclas_desviadas(TeclasDesviadas& st) {
    std::vector<TeclaSistema> r;
    auto teclas = std::move(st.desviadas);
    st.desviadas.clear();
    // These releases carry no modifiers, and `informados` is left as it was.
    for (auto it = teclas.rbegin(); it != teclas.rend(); ++it)
        r.push_back(TeclaSistema{it->first, it->second, false, {}, false});
    return r;
}

}  // namespace telvix::app
