/*
 * Feeds every key the shell's filter reports to the diversion rules and sends the resulting
 * records to the pages. A key gets its virtual code from its scan code, is judged under the mutex,
 * and its records go out through `emitir_` once the lock is released. One machine, published
 * through a cell that is set once, serves all later switches, so the `emitir` of the call that
 * installed it stays in use.
 */
#include "captura_teclas/captura_teclas.hpp"

#include <telvix/core/celula_unica.hpp>
#include <telvix/core/log.hpp>

#include <memory>

namespace telvix::app {

namespace {

constexpr std::string_view kAlvo = "telvix_app_lib::captura_teclas";

// The process's machinery, set once by the first switch-on. Kept until the process ends (the
// shell's filter may still reach it while the process exits), so it is never destroyed.
struct MaquinaTeclas {
    CapturaTeclas captura;
};
CelulaUnica<MaquinaTeclas*> SAIDA_TECLAS_SISTEMA;

}  // namespace

std::uint32_t vk_de_scancode(std::uint16_t sc, bool ext) {
    // The extended flag is part of the key's identity: 0x38 gives VK_LMENU without it and VK_RMENU
    // with it, while 0x5B without it names no key and gives 0.
    switch (sc) {
        case 0x5B:
            return ext ? VK_LWIN : 0;
        case 0x5C:
            return ext ? VK_RWIN : 0;
        case 0x0F:
            return ext ? 0 : VK_TAB;
        case 0x3E:
            return ext ? 0 : VK_F4;
        case 0x01:
            return ext ? 0 : VK_ESCAPE;
        case 0x1D:
            return ext ? VK_RCONTROL : VK_LCONTROL;
        case 0x2A:
            return ext ? 0 : VK_LSHIFT;
        case 0x36:
            return ext ? 0 : VK_RSHIFT;
        case 0x38:
            return ext ? VK_RMENU : VK_LMENU;
        default:
            return 0;
    }
}

bool CapturaTeclas::tecla(const plataforma::TeclaShell& t) {
    const EstadoFisico fisico{t.alt, t.ctrl, t.shift, t.lados};
    const EventoTecla ev{vk_de_scancode(t.sc, t.ext), t.sc, t.ext, t.down, false};
    DecisaoTecla d;
    {
        // The lock covers the decision alone; `emitir_` runs after it, so a callback that comes
        // back into this object does not deadlock on `m_`.
        std::lock_guard g(m_);
        d = decidir_tecla(estado_, ev, ligada_.load(), fisico);
    }
    if (emitir_) {
        for (const auto& s : d.antes)
            emitir_(s);
        if (d.evento)
            emitir_(*d.evento);
    }
    return d.engolir;
}

void CapturaTeclas::soltar_desviadas() {
    std::vector<TeclaSistema> soltas;
    {
        std::lock_guard g(m_);
        soltas = soltar_teclas_desviadas(estado_);
    }
    for (const auto& t : soltas)
        if (emitir_)
            emitir_(t);
}

void CapturaTeclas::definir(bool ativa) {
    if (ativa) {
        // Must come before the reset, which empties the list: keys still in it would otherwise
        // never get their release record.
        soltar_desviadas();
        {
            std::lock_guard g(m_);
            estado_ = TeclasDesviadas{};
        }
        ligada_ = true;
    } else {
        // Cleared before the drain: a decision that still read true holds the lock until its key
        // is in the list, so the drain finds it.
        ligada_ = false;
        soltar_desviadas();
    }
}

void captura_teclas_ativa(bool ativa, plataforma::Shell& shell,
                          const CapturaTeclas::Emitir& emitir) {
    if (ativa && !SAIDA_TECLAS_SISTEMA.obter()) {
        auto* nova = new MaquinaTeclas{CapturaTeclas(emitir)};
        if (SAIDA_TECLAS_SISTEMA.definir(nova)) {
            shell.ao_tecla(
                [nova](const plataforma::TeclaShell& t) { return nova->captura.tecla(t); });
            log::info(kAlvo, "captura de teclas de sistema instalada");
        } else {
            delete nova;  // another call set the cell first
        }
    }
    // Read again so that a call that lost the race uses the winner's machine. Switching off before
    // the first switch-on finds nothing and returns.
    auto* m = SAIDA_TECLAS_SISTEMA.obter();
    if (!m)
        return;
    if (ativa) {
        (*m)->captura.definir(true);
        shell.prender_teclado(true);
    } else {
        // the desktop gets its keys back first
        shell.prender_teclado(false);
        (*m)->captura.definir(false);
    }
}

}  // namespace telvix::app
