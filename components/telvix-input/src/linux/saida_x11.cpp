// XTest back end of the injection sink. Absolute moves go back from the 0..65535 range to a
// pixel of the virtual desktop (the box around the XRandR monitors), buttons and keys become
// XTest button and key events, and wheel deltas become clicks of the wheel buttons, one per
// 120 units, the remainder kept for the next message.
#include <telvix/core/teclas_evdev.hpp>

#include <telvix/core/log.hpp>
#include "../registro_para_desktop.hpp"
#include "backends.hpp"

#include <telvix/input/limitador_aviso.hpp>
#include <telvix/input/saida_sistema.hpp>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>

namespace telvix::input {

namespace {

// Turns input events into XTest requests over one Xlib connection that the sink owns.
// criar_saida_sistema opens the display, checks for the extension and hands the connection to
// SaidaX11; enviar then passes each event to the um overload for its type and syncs once per
// batch. Wheel remainders and the keycode range stay in the object between batches, so a split
// wheel turn adds up only when its parts go through the same sink.
constexpr std::string_view kAlvo = "telvix_input";
// X button numbers, by Botao.
constexpr unsigned kBotaoX[kBotoes] = {1, 3, 2, 8, 9};

struct FecharDisplay {
    void operator()(Display* d) const {
        if (d)
            XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, FecharDisplay>;

// An empty name becomes null, which makes Xlib read DISPLAY. A failed open gives an empty pointer,
// so callers must test it before use.
DisplayPtr abrir(const std::string& nome) {
    return DisplayPtr(XOpenDisplay(nome.empty() ? nullptr : nome.c_str()));
}

std::vector<RetanguloMonitor> monitores_de(Display* d) {
    std::vector<RetanguloMonitor> r;
    int n = 0;
    // True asks for active monitors only. The array belongs to Xlib and is copied out before it is
    // freed.
    XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    if (!m)
        return r;
    // The right and bottom edges are exclusive: a monitor at x 1920 with width 1280 gets 3200, the
    // first column past it.
    for (int i = 0; i < n; ++i)
        r.push_back(RetanguloMonitor{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height});
    XRRFreeMonitors(m);
    return r;
}

class SaidaX11 final : public SaidaInput {
  public:
    // Needs an open display: the server's real keycode range replaces the member defaults here,
    // and um checks keys against it.
    explicit SaidaX11(DisplayPtr d) : d_(std::move(d)) {
        XDisplayKeycodes(d_.get(), &min_keycode_, &max_keycode_);
    }

    // The monitors are queried again on each call, so a layout change shows in the next absolute
    // move. With no box to return, the whole default screen stands in, with its origin at 0,0.
    DesktopVirtual desktop_virtual() override {
        if (auto caixa = caixa_dos_monitores(monitores_de(d_.get())))
            return *caixa;
        return DesktopVirtual{0, 0, DisplayWidth(d_.get(), DefaultScreen(d_.get())),
                              DisplayHeight(d_.get(), DefaultScreen(d_.get()))};
    }

    std::uint32_t enviar(std::span<const EventoInput> eventos) override {
        std::uint32_t ok = 0;
        for (const auto& e : eventos) {
            const bool feito = std::visit([&](const auto& v) { return um(v); }, e);
            if (feito)
                ++ok;
        }
        // The XTest calls above may still sit in Xlib's buffer; this sends them and waits until
        // the server has processed them. False keeps any queued events.
        XSync(d_.get(), False);
        return ok;
    }

  private:
    bool clicar(unsigned botao, int vezes) {
        for (int i = 0; i < vezes; ++i)
            if (!XTestFakeButtonEvent(d_.get(), botao, True, CurrentTime) ||
                !XTestFakeButtonEvent(d_.get(), botao, False, CurrentTime))
                return false;
        return true;
    }

    // A delta of 180 gives one click and keeps 60, so a further 60 gives the second. Zero clicks
    // picks negativo, but clicar then loops no times and reports success.
    bool roda(CliquesRoda& roda, std::int32_t delta, unsigned positivo, unsigned negativo) {
        const std::int32_t cliques = roda.somar(delta);
        return clicar(cliques > 0 ? positivo : negativo, std::abs(cliques));
    }

    bool um(const EventoMouse& e) {
        Display* d = d_.get();
        if (e.flags & MOUSE_MOVE) {
            int x = e.dx, y = e.dy;
            if (e.flags & MOUSE_ABSOLUTE) {
                const auto v = desktop_virtual();
                x = pixel_absoluto(e.dx, v.x, v.largura);
                y = pixel_absoluto(e.dy, v.y, v.altura);
            }
            return XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime) != 0;
        }
        // The wheel's buttons: 4 up, 5 down, 6 left, 7 right.
        if (e.flags & MOUSE_WHEEL)
            return roda(roda_vertical_, e.dados, 4, 5);
        if (e.flags & MOUSE_HWHEEL)
            return roda(roda_horizontal_, e.dados, 7, 6);
        const auto b = acao_botao(e);
        if (!b)
            return true;
        // Botao puts right before middle, so index 1 gives X button 3 and index 2 gives 2. Buttons
        // 4 to 7 are the wheel, hence 8 and 9 for the side buttons.
        return XTestFakeButtonEvent(d, kBotaoX[static_cast<std::size_t>(b->botao)], b->desce,
                                    CurrentTime) != 0;
    }

    bool um(const EventoTeclado& e) {
        const auto evdev = scancode_para_evdev(e.scancode, e.flags & TECLA_EXTENDIDA);
        const int keycode = evdev ? *evdev + kDeslocamentoCodigoX : 0;
        // The range test must come before the XTest call: a keycode outside the server's range
        // raises a BadValue error, and Xlib's default handler ends the process.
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
    // One accumulator per axis, so a vertical remainder cannot complete a horizontal click.
    CliquesRoda roda_vertical_;
    CliquesRoda roda_horizontal_;
    LimitadorAviso aviso_tecla_{std::chrono::seconds(10)};
};

}  // namespace

namespace x11 {

Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema(const std::string& nome) {
    auto d = abrir(nome);
    if (!d)
        return falha("não foi possível abrir o display X");
    int ev = 0, er = 0, maj = 0, min = 0;
    // Checked before the sink exists, so SaidaX11 can use XTest without asking again; on failure d
    // closes the display.
    if (!XTestQueryExtension(d.get(), &ev, &er, &maj, &min))
        return falha("o display X não tem a extensão XTest");
    return std::make_shared<SaidaX11>(std::move(d));
}

// Uses a short-lived connection of its own. An empty list can mean either no display or no
// monitors.
std::vector<RetanguloMonitor> listar_monitores(const std::string& nome) {
    auto d = abrir(nome);
    if (!d)
        return {};
    return monitores_de(d.get());
}

}  // namespace x11

}  // namespace telvix::input
