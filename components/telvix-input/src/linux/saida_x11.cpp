// XTest back end of the injection sink. Absolute moves go back from the 0..65535 range to a
// pixel of the virtual desktop (the box around the XRandR monitors), buttons and keys become
// XTest button and key events, and wheel deltas become clicks of the wheel buttons, one per
// 120 units, the remainder kept for the next message.
#include <telvix/core/teclas_evdev.hpp>

#include <telvix/core/log.hpp>
#include "backends.hpp"

#include <telvix/input/limitador_aviso.hpp>
#include <telvix/input/saida_sistema.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvix::input {

namespace {

constexpr std::string_view kAlvo = "telvix_input";
constexpr int kPassoRoda = 120;

struct FecharDisplay {
    void operator()(Display* d) const {
        if (d)
            XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, FecharDisplay>;

DisplayPtr abrir(const std::string& nome) {
    return DisplayPtr(XOpenDisplay(nome.empty() ? nullptr : nome.c_str()));
}

std::vector<RetanguloMonitor> monitores_de(Display* d) {
    std::vector<RetanguloMonitor> r;
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    if (!m)
        return r;
    for (int i = 0; i < n; ++i)
        r.push_back(RetanguloMonitor{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    XRRFreeMonitors(m);
    return r;
}

class SaidaX11 final : public SaidaInput {
  public:
    explicit SaidaX11(DisplayPtr d) : d_(std::move(d)) {
        XDisplayKeycodes(d_.get(), &min_keycode_, &max_keycode_);
    }

    DesktopVirtual desktop_virtual() override {
        const auto ms = monitores_de(d_.get());
        if (ms.empty())
            return DesktopVirtual{0, 0, DisplayWidth(d_.get(), DefaultScreen(d_.get())),
                                  DisplayHeight(d_.get(), DefaultScreen(d_.get()))};
        std::int32_t l = std::numeric_limits<std::int32_t>::max(), t = l;
        std::int32_t r = std::numeric_limits<std::int32_t>::min(), b = r;
        for (const auto& m : ms) {
            l = std::min(l, m.left);
            t = std::min(t, m.top);
            r = std::max(r, m.right);
            b = std::max(b, m.bottom);
        }
        return DesktopVirtual{l, t, r - l, b - t};
    }

    std::uint32_t enviar(std::span<const EventoInput> eventos) override {
        std::uint32_t ok = 0;
        for (const auto& e : eventos) {
            const bool feito = std::visit([&](const auto& v) { return um(v); }, e);
            if (feito)
                ++ok;
        }
        XSync(d_.get(), False);
        return ok;
    }

  private:
    static int pixel(std::int32_t n, std::int32_t origem, std::int32_t tamanho) {
        const double div = tamanho >= 3 ? tamanho - 1 : 1;
        return origem + static_cast<int>(std::lround(double(n) * div / 65535.0));
    }

    bool clicar(unsigned botao, int vezes) {
        for (int i = 0; i < vezes; ++i)
            if (!XTestFakeButtonEvent(d_.get(), botao, True, CurrentTime) ||
                !XTestFakeButtonEvent(d_.get(), botao, False, CurrentTime))
                return false;
        return true;
    }

    bool roda(int& resto, std::int32_t delta, unsigned positivo, unsigned negativo) {
        resto += delta;
        const int passos = resto / kPassoRoda;  // toward zero: the remainder keeps its sign
        resto -= passos * kPassoRoda;
        return clicar(passos > 0 ? positivo : negativo, std::abs(passos));
    }

    bool um(const EventoMouse& e) {
        Display* d = d_.get();
        if (e.flags & MOUSE_MOVE) {
            int x = e.dx, y = e.dy;
            if (e.flags & MOUSE_ABSOLUTE) {
                const auto v = desktop_virtual();
                x = pixel(e.dx, v.x, v.largura);
                y = pixel(e.dy, v.y, v.altura);
            }
            return XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime) != 0;
        }
        if (e.flags & MOUSE_WHEEL)
            return roda(resto_vertical_, e.dados, 4, 5);
        if (e.flags & MOUSE_HWHEEL)
            return roda(resto_horizontal_, e.dados, 7, 6);
        struct Par {
            std::uint32_t flag;
            unsigned botao;
            bool desce;
        };
        const unsigned x_botao = e.dados == static_cast<std::int32_t>(XBUTTON2) ? 9 : 8;
        const Par pares[] = {
            {MOUSE_LEFTDOWN, 1, true},    {MOUSE_LEFTUP, 1, false},    {MOUSE_RIGHTDOWN, 3, true},
            {MOUSE_RIGHTUP, 3, false},    {MOUSE_MIDDLEDOWN, 2, true}, {MOUSE_MIDDLEUP, 2, false},
            {MOUSE_XDOWN, x_botao, true}, {MOUSE_XUP, x_botao, false},
        };
        for (const auto& p : pares)
            if (e.flags & p.flag)
                return XTestFakeButtonEvent(d, p.botao, p.desce, CurrentTime) != 0;
        return true;
    }

    bool um(const EventoTeclado& e) {
        const auto evdev = scancode_para_evdev(e.scancode, e.flags & TECLA_EXTENDIDA);
        const int keycode = evdev ? *evdev + kDeslocamentoCodigoX : 0;
        if (!evdev || keycode < min_keycode_ || keycode > max_keycode_) {
            // A key this keyboard does not have: nothing to press, and nothing was refused.
            if (auto n = aviso_tecla_.permitir(std::chrono::steady_clock::now()))
                log::warn(kAlvo, "tecla sem correspondência no teclado X",
                          {log::campo("scancode", e.scancode),
                           log::campo("ext", (e.flags & TECLA_EXTENDIDA) != 0),
                           log::campo("suprimidos", *n)});
            return true;
        }
        return XTestFakeKeyEvent(d_.get(), static_cast<unsigned>(keycode),
                                 (e.flags & TECLA_SOLTA) ? False : True, CurrentTime) != 0;
    }

    DisplayPtr d_;
    int min_keycode_ = 8;
    int max_keycode_ = 255;
    int resto_vertical_ = 0;
    int resto_horizontal_ = 0;
    LimitadorAviso aviso_tecla_{std::chrono::seconds(10)};
};

}  // namespace

namespace x11 {

Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema(const std::string& nome) {
    auto d = abrir(nome);
    if (!d)
        return falha("não foi possível abrir o display X");
    int ev = 0, er = 0, maj = 0, min = 0;
    if (!XTestQueryExtension(d.get(), &ev, &er, &maj, &min))
        return falha("o display X não tem a extensão XTest");
    return std::make_shared<SaidaX11>(std::move(d));
}

std::vector<RetanguloMonitor> listar_monitores(const std::string& nome) {
    auto d = abrir(nome);
    if (!d)
        return {};
    return monitores_de(d.get());
}

}  // namespace x11

}  // namespace telvix::input
