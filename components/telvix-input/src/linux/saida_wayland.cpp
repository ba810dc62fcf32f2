// The injection sink on a Wayland session: the desktop's remote-desktop channel (the same
// portal session as the screen capture, see telvix/captura/desktop_remoto.hpp). Absolute moves
// go back from the 0..65535 range to a pixel of the virtual desktop (the box around the shared
// monitors) and then to that monitor's stream; buttons and keys go out as kernel (evdev) codes;
// wheel deltas become wheel clicks, one per 120 units, the remainder kept for the next message.
#include "backends.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/core/log.hpp>
#include <telvix/core/teclas_evdev.hpp>
#include <telvix/input/limitador_aviso.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvix::input {

namespace {

constexpr std::string_view kAlvo = "telvix_input";
constexpr int kPassoRoda = 120;
// Kernel button codes.
constexpr std::int32_t kBtnEsquerdo = 0x110, kBtnDireito = 0x111, kBtnMeio = 0x112,
                       kBtnLado = 0x113, kBtnExtra = 0x114;

class SaidaWayland final : public SaidaInput {
  public:
    explicit SaidaWayland(std::shared_ptr<captura::DesktopRemoto> d) : d_(std::move(d)) {}

    DesktopVirtual desktop_virtual() override {
        std::int32_t l = std::numeric_limits<std::int32_t>::max(), t = l;
        std::int32_t r = std::numeric_limits<std::int32_t>::min(), b = r;
        for (const auto& f : d_->fluxos()) {
            l = std::min(l, f.retangulo.esquerda);
            t = std::min(t, f.retangulo.topo);
            r = std::max(r, f.retangulo.direita);
            b = std::max(b, f.retangulo.base);
        }
        if (d_->fluxos().empty())
            return {};
        return DesktopVirtual{l, t, r - l, b - t};
    }

    std::uint32_t enviar(std::span<const EventoInput> eventos) override {
        std::uint32_t ok = 0;
        for (const auto& e : eventos)
            if (std::visit([&](const auto& v) { return um(v); }, e))
                ++ok;
        return ok;
    }

  private:
    static std::int32_t pixel(std::int32_t n, std::int32_t origem, std::int32_t tamanho) {
        const double div = tamanho >= 3 ? tamanho - 1 : 1;
        return origem + static_cast<std::int32_t>(std::lround(double(n) * div / 65535.0));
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

    bool roda(int& resto, std::int32_t delta, std::uint32_t eixo, int sinal) {
        resto += delta;
        const int passos = resto / kPassoRoda;  // toward zero: the remainder keeps its sign
        resto -= passos * kPassoRoda;
        return passos == 0 || d_->roda(eixo, sinal * passos);
    }

    bool um(const EventoMouse& e) {
        if (e.flags & MOUSE_MOVE) {
            std::int32_t x = e.dx, y = e.dy;
            if (e.flags & MOUSE_ABSOLUTE) {
                const auto v = desktop_virtual();
                x = pixel(e.dx, v.x, v.largura);
                y = pixel(e.dy, v.y, v.altura);
            }
            return mover(x, y);
        }
        // A positive wheel delta turns away from the person (up); the desktop's clicks go down.
        if (e.flags & MOUSE_WHEEL)
            return roda(resto_vertical_, e.dados, 0, -1);
        if (e.flags & MOUSE_HWHEEL)
            return roda(resto_horizontal_, e.dados, 1, 1);
        struct Par {
            std::uint32_t flag;
            std::int32_t botao;
            bool desce;
        };
        const std::int32_t x_botao =
            e.dados == static_cast<std::int32_t>(XBUTTON2) ? kBtnExtra : kBtnLado;
        const Par pares[] = {
            {MOUSE_LEFTDOWN, kBtnEsquerdo, true}, {MOUSE_LEFTUP, kBtnEsquerdo, false},
            {MOUSE_RIGHTDOWN, kBtnDireito, true}, {MOUSE_RIGHTUP, kBtnDireito, false},
            {MOUSE_MIDDLEDOWN, kBtnMeio, true},   {MOUSE_MIDDLEUP, kBtnMeio, false},
            {MOUSE_XDOWN, x_botao, true},         {MOUSE_XUP, x_botao, false},
        };
        for (const auto& p : pares)
            if (e.flags & p.flag)
                return d_->botao(p.botao, p.desce);
        return true;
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
    int resto_vertical_ = 0;
    int resto_horizontal_ = 0;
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
    if (!(*d)->aceita_entrada())
        return falha("o desktop compartilhou a tela sem permitir o controle de teclado e mouse");
    return std::make_shared<SaidaWayland>(std::move(*d));
}

std::vector<RetanguloMonitor> listar_monitores() {
    auto d = captura::desktop_remoto();
    if (!d)
        return {};
    std::vector<RetanguloMonitor> r;
    for (const auto& f : (*d)->fluxos())
        r.push_back(
            {f.retangulo.esquerda, f.retangulo.topo, f.retangulo.direita, f.retangulo.base});
    return r;
}

std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema() {
    return std::make_unique<BloqueioWayland>();
}

}  // namespace wayland

}  // namespace telvix::input
