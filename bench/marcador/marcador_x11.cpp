// The marker on an X display: an override-redirect window over the first screen, painted with
// plain X requests; a paint is confirmed once the server has answered a round trip after it.
#include "marcador.hpp"

#include <X11/Xlib.h>

namespace telvix::bench {

namespace {

// Paints the square straight into a window covering the screen and waits for the server after each
// move. The opening function creates and maps the window, waits until it is exposed, then hands
// the display, window and graphics context to the object, which owns them from then on and
// releases them with the connection last. Each paint erases the square the previous one left,
// using the position kept between calls.
class MarcadorX11 final : public Marcador {
  public:
    MarcadorX11(Display* d, Window w, GC gc, int largura, int altura)
        : d_(d), w_(w), gc_(gc), largura_(largura), altura_(altura) {}
    ~MarcadorX11() override {
        XFreeGC(d_, gc_);
        XDestroyWindow(d_, w_);
        XCloseDisplay(d_);
    }

    Pintura pintar(int x, int y) override {
        if (x_ >= 0) {
            // Erasing comes before drawing, since the two squares may overlap and the new one must
            // stay whole.
            XSetForeground(d_, gc_, kFundo);
            XFillRectangle(d_, w_, gc_, x_, y_, kLado, kLado);
        }
        XSetForeground(d_, gc_, kQuadrado);
        XFillRectangle(d_, w_, gc_, x, y, kLado, kLado);
        XSync(d_, False);
        x_ = x, y_ = y;
        const auto t = agora_us();
        return {t, t};  // the server draws into the screen itself
    }

    void limpar() {
        XSetForeground(d_, gc_, kFundo);
        XFillRectangle(d_, w_, gc_, 0, 0, static_cast<unsigned>(largura_),
                       static_cast<unsigned>(altura_));
        XSync(d_, False);
    }

  private:
    Display* d_;
    Window w_;
    GC gc_;
    int largura_, altura_;
    int x_ = -1, y_ = -1;
};

}  // namespace

std::unique_ptr<Marcador> abrir_marcador_x11(std::string& erro) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        erro = "sem display X";
        return nullptr;
    }
    const int tela = DefaultScreen(d);
    const int largura = DisplayWidth(d, tela), altura = DisplayHeight(d, tela);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = kFundo;
    // Selected at creation, before the window is mapped, because the loop below would never end
    // without an Expose event.
    a.event_mask = ExposureMask;
    const Window w =
        XCreateWindow(d, RootWindow(d, tela), 0, 0, static_cast<unsigned>(largura),
                      static_cast<unsigned>(altura), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XStoreName(d, w, "telvix-marcador");
    XMapRaised(d, w);
    XEvent e;
    // Drawing done before the window is viewable would be lost, so nothing is painted until the
    // first Expose.
    do
        XNextEvent(d, &e);
    while (e.type != Expose);
    auto m = std::make_unique<MarcadorX11>(d, w, XCreateGC(d, w, 0, nullptr), largura, altura);
    m->limpar();
    return m;
}

}  // namespace telvix::bench
