// The injection sink on a Wayland session: the desktop's remote-desktop channel (the same
// portal session as the screen capture, see telvix/captura/desktop_remoto.hpp). Absolute moves
// go back from the 0..65535 range to a pixel of the virtual desktop (the box around the shared
// monitors) and then to that monitor's stream; buttons and keys go out as kernel (evdev) codes;
// wheel deltas become wheel clicks, one per 120 units, the remainder kept for the next message.
#include "../registro_para_desktop.hpp"
#include "backends.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/core/log.hpp>
#include <telvix/core/teclas_evdev.hpp>
#include <telvix/input/limitador_aviso.hpp>

#include <algorithm>
#include <limits>

namespace telvix::input {

namespace {

constexpr std::string_view kAlvo = "telvix_input";
// Kernel button codes, by Botao: BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA.
constexpr std::int32_t kBotaoEvdev[kBotoes] = {0x110, 0x111, 0x112, 0x113, 0x114};

RetanguloMonitor monitor_de(const captura::FluxoMonitor& f) {
    return {f.retangulo.esquerda, f.retangulo.topo, f.retangulo.direita, f.retangulo.base};
}

class SaidaWayland final : public SaidaInput {
  public:
    explicit SaidaWayland(std::shared_ptr<captura::DesktopRemoto> d) : d_(std::move(d)) {}

    DesktopVirtual desktop_virtual() override {
        seguir_sucessora();
        std::vector<RetanguloMonitor> ms;
        for (const auto& f : d_->fluxos())
            ms.push_back(monitor_de(f));
        return caixa_dos_monitores(ms).value_or(DesktopVirtual{});
    }

    bool controle_permitido() override {
        seguir_sucessora();
        return d_->aceita_entrada();
    }

    std::uint32_t enviar(std::span<const EventoInput> eventos) override {
        seguir_sucessora();
        std::uint32_t ok = 0;
        for (const auto& e : eventos)
            if (std::visit([&](const auto& v) { return um(v); }, e))
                ++ok;
        return ok;
    }

  private:
    // The person allowed control later through a new session: input goes there.
    void seguir_sucessora() {
        while (auto s = d_->sucessora())
            d_ = std::move(s);
    }

    bool mover(std::int32_t x, std::int32_t y) {
        // The monitor under the point (the nearest one when it falls between monitors).
        const captura::FluxoMonitor* melhor = nullptr;
        std::int64_t menor = std::numeric_limits<std::int64_t>::max();
        for (const auto& f : d_->fluxos()) {
            const auto& r = f.retangulo;
            const std::int64_t dx = x < r.esquerda   ? r.esquerda - x
                                    : x >= r.direita ? x - r.direita + 1
                                                     : 0;
            const std::int64_t dy = y < r.topo ? r.topo - y : y >= r.base ? y - r.base + 1 : 0;
            if (dx * dx + dy * dy < menor) {
                menor = dx * dx + dy * dy;
                melhor = &f;
            }
        }
        if (!melhor)
            return false;
        const auto& r = melhor->retangulo;
        const double px = std::clamp<std::int32_t>(x, r.esquerda, r.direita - 1) - r.esquerda;
        const double py = std::clamp<std::int32_t>(y, r.topo, r.base - 1) - r.topo;
        return d_->ponteiro_absoluto(melhor->no, px, py);
    }

    bool roda(CliquesRoda& roda, std::int32_t delta, std::uint32_t eixo, int sinal) {
        const std::int32_t cliques = roda.somar(delta);
        return cliques == 0 || d_->roda(eixo, sinal * cliques);
    }

    bool um(const EventoMouse& e) {
        if (e.flags & MOUSE_MOVE) {
            std::int32_t x = e.dx, y = e.dy;
            if (e.flags & MOUSE_ABSOLUTE) {
                const auto v = desktop_virtual();
                x = pixel_absoluto(e.dx, v.x, v.largura);
                y = pixel_absoluto(e.dy, v.y, v.altura);
            }
            return mover(x, y);
        }
        // A positive wheel delta turns away from the person (up); the desktop's clicks go down.
        if (e.flags & MOUSE_WHEEL)
            return roda(roda_vertical_, e.dados, 0, -1);
        if (e.flags & MOUSE_HWHEEL)
            return roda(roda_horizontal_, e.dados, 1, 1);
        const auto b = acao_botao(e);
        return !b || d_->botao(kBotaoEvdev[static_cast<std::size_t>(b->botao)], b->desce);
    }

    bool um(const EventoTeclado& e) {
        const auto evdev = scancode_para_evdev(e.scancode, e.flags & TECLA_EXTENDIDA);
        if (!evdev) {
            // A key with no kernel code: nothing to press, and nothing was refused.
            if (auto n = aviso_tecla_.permitir(std::chrono::steady_clock::now()))
                log::warn(kAlvo, "tecla sem correspondência no teclado do desktop",
                          {log::campo("scancode", e.scancode),
                           log::campo("ext", (e.flags & TECLA_EXTENDIDA) != 0),
                           log::campo("suprimidos", *n)});
            return true;
        }
        return d_->tecla(*evdev, (e.flags & TECLA_SOLTA) == 0);
    }

    std::shared_ptr<captura::DesktopRemoto> d_;
    CliquesRoda roda_vertical_;
    CliquesRoda roda_horizontal_;
    LimitadorAviso aviso_tecla_{std::chrono::seconds(10)};
};

// The desktop's own channels cannot keep the machine's own keyboard and mouse out: the lock
// is refused, with a reason of its own.
class BloqueioWayland final : public BloqueioEntrada {
  public:
    std::uint32_t bloquear() override { return ERRO_BLOQUEIO_WAYLAND; }
    void desbloquear() override {}
    bool desktop_entrada_acessivel() override { return true; }
};

}  // namespace

namespace wayland {

Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema() {
    auto d = captura::desktop_remoto();
    if (!d)
        return falha(d.error().texto());
    // Without control the sink still follows the session: the person may allow it later.
    if (!(*d)->aceita_entrada())
        log::info(kAlvo, "o desktop compartilhou só a tela: sem controle de teclado e mouse");
    return std::make_shared<SaidaWayland>(std::move(*d));
}

std::vector<RetanguloMonitor> listar_monitores() {
    auto d = captura::desktop_remoto();
    if (!d)
        return {};
    std::vector<RetanguloMonitor> r;
    for (const auto& f : (*d)->fluxos())
        r.push_back(monitor_de(f));
    return r;
}

std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema() {
    return std::make_unique<BloqueioWayland>();
}

}  // namespace wayland

}  // namespace telvix::input
