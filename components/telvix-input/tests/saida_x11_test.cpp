// Each test process starts an Xvfb of its own: ctest runs tests side by side, and these move
// the pointer and the focus. Without Xvfb they use the display named by DISPLAY.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's headers.
#include <gtest/gtest.h>

#include <telvix/input/injetor.hpp>
#include <telvix/input/saida_sistema.hpp>

#include "janela_teste_x11.hpp"
#include "xvfb_privado.hpp"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <memory>
#include <vector>

namespace ip = telvix::input_proto;
using namespace telvix::input;

namespace {

using teste::XvfbPrivado;

// Drives the injector against an X server and reads the outcome back over a second connection,
// obs_, which owns a focused window and can ask the server for the pointer, the buttons and the
// keys. SetUp puts that connection, the output under test and the window on the same display. Each
// test then builds its own InjetorInput over saida_, injects messages and compares what eventos()
// or a state query returns with exact values computed from monitor_.
class SaidaX11Teste : public ::testing::Test {
  protected:
    void SetUp() override {
        // Null makes XOpenDisplay take the display from DISPLAY, the case of an XvfbPrivado with
        // no name to give.
        obs_ = XOpenDisplay(xvfb_.nome().empty() ? nullptr : xvfb_.nome().c_str());
        ASSERT_NE(obs_, nullptr) << "sem display X";
        auto s = criar_saida_sistema(xvfb_.nome());
        ASSERT_TRUE(s) << s.error().texto();
        saida_ = *s;
        const auto ms = listar_monitores(xvfb_.nome());
        ASSERT_FALSE(ms.empty());
        monitor_ = ms.front();
        // The window covers pixels 10 to 209 of the monitor on both axes, so pixel 50, where
        // sobre_janela_x() and sobre_janela_y() aim, is inside it. Pointer motion is left out of
        // the mask: the tests count events exactly, and a move must not add one.
        janela_ = teste::abrir_janela_focada(
            obs_, monitor_.left + 10, monitor_.top + 10,
            ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    }
    // Runs even when an ASSERT stopped SetUp, hence the check on obs_. The output is let go first,
    // while the display is still up.
    void TearDown() override {
        saida_.reset();
        if (obs_) {
            XDestroyWindow(obs_, janela_);
            XCloseDisplay(obs_);
        }
    }

    // The events that reached the test window so far (the injecting connection has synced).
    std::vector<XEvent> eventos() {
        // The round trip brings in what the server has already sent to this connection; False
        // keeps those events in the queue, where True would throw them away.
        XSync(obs_, False);
        std::vector<XEvent> r;
        while (XPending(obs_)) {
            XEvent e;
            XNextEvent(obs_, &e);
            r.push_back(e);
        }
        return r;
    }

    std::pair<int, int> ponteiro() {
        Window raiz, filha;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(obs_, DefaultRootWindow(obs_), &raiz, &filha, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    unsigned botoes_pressionados() {
        Window raiz, filha;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(obs_, DefaultRootWindow(obs_), &raiz, &filha, &rx, &ry, &wx, &wy, &mask);
        // The mask also carries modifiers such as Shift, so only the button bits are kept. The
        // core protocol has bits for buttons 1 to 5 alone; a higher button number does not show
        // here.
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }

    bool alguma_tecla_pressionada() {
        // One bit for each of the 256 keycodes, for the whole server: a held key shows whichever
        // window has the focus.
        char mapa[32] = {};
        XQueryKeymap(obs_, mapa);
        for (char c : mapa)
            if (c)
                return true;
        return false;
    }

    // Position 0..65535 of the centre of pixel `p` of a monitor `tamanho` pixels wide.
    static std::uint16_t centro(std::int64_t p, std::int64_t tamanho) {
        // The centre (p + 0.5) * 65536 / tamanho, rounded up in integers. For p = 50 of 1280 it
        // gives 2586, and 2586 * 1280 / 65536 is 50 again. A multiplication by 65535 would not
        // match the scale the tests expect.
        return static_cast<std::uint16_t>(((2 * p + 1) * 65536 + 2 * tamanho - 1) / (2 * tamanho));
    }
    // Position 0..65535 over the monitor of a pixel inside the test window.
    std::uint16_t sobre_janela_x() const { return centro(50, monitor_.right - monitor_.left); }
    std::uint16_t sobre_janela_y() const { return centro(50, monitor_.bottom - monitor_.top); }

    // Declared first, so destroyed last: the server outlives the other members that talk to it.
    XvfbPrivado xvfb_;
    Display* obs_ = nullptr;
    Window janela_ = 0;
    std::shared_ptr<SaidaInput> saida_;
    RetanguloMonitor monitor_;
};

}  // namespace

TEST_F(SaidaX11Teste, MovimentoCaiNoPixelEsperado) {
    InjetorInput inj(saida_, monitor_);
    const std::int64_t w = monitor_.right - monitor_.left;
    const std::int64_t h = monitor_.bottom - monitor_.top;
    for (std::uint16_t v :
         {std::uint16_t{0}, std::uint16_t{12345}, std::uint16_t{32768}, std::uint16_t{65535}}) {
        ASSERT_TRUE(inj.injetar(ip::PointerMove{1, v, static_cast<std::uint16_t>(65535 - v)}));
        const auto [x, y] = ponteiro();
        // The division truncates: on a width of 1280, 32768 gives column 640 and 65535 gives 1279,
        // never 1280, which would be outside the monitor.
        EXPECT_EQ(x, monitor_.left + v * w / 65536) << v;
        EXPECT_EQ(y, monitor_.top + (65535 - v) * h / 65536) << v;
    }
    // the centre of a pixel, the first and last column and row included, lands on that pixel
    for (const auto& [px, py] : {std::pair<std::int64_t, std::int64_t>{0, 0},
                                 {w - 1, h - 1},
                                 {w - 1, 0},
                                 {0, h - 1},
                                 {w / 2, h / 2},
                                 {w / 3, h / 3}}) {
        ASSERT_TRUE(inj.injetar(ip::MouseMove{centro(px, w), centro(py, h)}));
        const auto [x, y] = ponteiro();
        EXPECT_EQ(x, monitor_.left + px) << px;
        EXPECT_EQ(y, monitor_.top + py) << py;
    }
}

TEST_F(SaidaX11Teste, CliqueERodaChegamAJanela) {
    InjetorInput inj(saida_, monitor_);
    ASSERT_TRUE(inj.injetar(ip::MouseMove{sobre_janela_x(), sobre_janela_y()}));
    ASSERT_TRUE(inj.injetar(ip::MouseButton{0, true}));
    ASSERT_TRUE(inj.injetar(ip::MouseButton{0, false}));
    auto ev = eventos();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, ButtonPress);
    EXPECT_EQ(ev[0].xbutton.button, 1u);
    EXPECT_EQ(ev[0].xbutton.x_root, monitor_.left + 50);
    EXPECT_EQ(ev[1].type, ButtonRelease);

    // half a notch gives nothing yet; the second half completes one scroll-up click
    ASSERT_TRUE(inj.injetar(ip::MouseWheel{60, 0}));
    EXPECT_TRUE(eventos().empty());
    // Vertical: 60 + 60 completes 120, one click. Horizontal: -240 is two whole clicks at once.
    // The axes are counted apart.
    ASSERT_TRUE(inj.injetar(ip::MouseWheel{60, -240}));
    ev = eventos();
    std::vector<unsigned> apertos;
    for (const auto& e : ev)
        if (e.type == ButtonPress)
            apertos.push_back(e.xbutton.button);
    // In X a wheel click is a button press: 4 is up and 6 is left. The vertical click comes before
    // the horizontal ones.
    EXPECT_EQ(apertos, (std::vector<unsigned>{4, 6, 6}));
}

TEST_F(SaidaX11Teste, TeclaEstendidaProduzOKeycodeCerto) {
    InjetorInput inj(saida_, monitor_);
    ASSERT_TRUE(inj.injetar(ip::Key{0x48, true, true}));  // Up
    ASSERT_TRUE(inj.injetar(ip::Key{0x48, false, true}));
    ASSERT_TRUE(inj.injetar(ip::Key{0x48, true, false}));  // keypad 8
    ASSERT_TRUE(inj.injetar(ip::Key{0x48, false, false}));
    const auto ev = eventos();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].type, KeyPress);
    // X keycodes here are the kernel's key codes plus 8: Up is 103, so 111, while keypad 8 is 72,
    // so 80. The same scan code 0x48 must split on the extended flag alone.
    EXPECT_EQ(ev[0].xkey.keycode, 111u);
    EXPECT_EQ(ev[1].type, KeyRelease);
    EXPECT_EQ(ev[2].type, KeyPress);
    EXPECT_EQ(ev[2].xkey.keycode, 80u);
}

TEST_F(SaidaX11Teste, NadaFicaPressionadoQuandoOInjetorAcaba) {
    {
        // The inner scope ends the injector while saida_ and the display stay open, so the
        // releases checked below can only come from the injector's end.
        InjetorInput inj(saida_, monitor_);
        ASSERT_TRUE(inj.injetar(ip::MouseMove{sobre_janela_x(), sobre_janela_y()}));
        ASSERT_TRUE(inj.injetar(ip::Key{0x1D, true, false}));  // left Ctrl
        ASSERT_TRUE(inj.injetar(ip::Key{0x1D, true, true}));   // right Ctrl
        ASSERT_TRUE(inj.injetar(ip::Key{0x1E, true, false}));  // A
        ASSERT_TRUE(inj.injetar(ip::MouseButton{0, true}));
        ASSERT_TRUE(inj.injetar(ip::MouseButton{1, true}));
        ASSERT_TRUE(inj.injetar(ip::MouseButton{4, true}));  // X2
        // Without these two checks the test would also pass if nothing had been pressed at all.
        ASSERT_TRUE(alguma_tecla_pressionada());
        ASSERT_NE(botoes_pressionados(), 0u);
    }
    EXPECT_FALSE(alguma_tecla_pressionada());
    EXPECT_EQ(botoes_pressionados(), 0u);
}
