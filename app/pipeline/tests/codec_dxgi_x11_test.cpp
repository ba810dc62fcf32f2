// The codec fed by the real X capture while another client draws: each copy is converted only
// where the server reported changes, and the encoder must still receive exactly the bytes of a
// whole conversion of the copy.
#include "pipeline/tests/apoio_codec.hpp"

#include "../../../components/telvix-captura/tests/apoio/quadro_real.hpp"
#include "../../../components/telvix-captura/tests/apoio/xvfb_privado.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib's macros would otherwise clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

namespace {

// A client drawing what desktops draw: filled areas, 1-pixel lines, small images, scrolled
// regions, and windows that come, move and go.
class Pintor {
  public:
    Pintor(int w, int h, unsigned semente) : d_(XOpenDisplay(nullptr)), w_(w), h_(h), g_(semente) {
        raiz_ = DefaultRootWindow(d_);
        gc_ = XCreateGC(d_, raiz_, 0, nullptr);
        XSetForeground(d_, gc_, 0x406080);
        XFillRectangle(d_, raiz_, gc_, 0, 0, w, h);
        XSync(d_, False);
    }
    ~Pintor() {
        if (janela_)
            XDestroyWindow(d_, janela_);
        XFreeGC(d_, gc_);
        XCloseDisplay(d_);
    }

    void passo(int n) {
        XSetForeground(d_, gc_, g_() & 0xFFFFFF);
        switch (n % 7) {
            case 0:
                XFillRectangle(d_, raiz_, gc_, num(w_), num(h_), 1 + num(300), 1 + num(200));
                break;
            case 1: {
                const int y = num(h_);
                XDrawLine(d_, raiz_, gc_, 0, y, w_ - 1, y);
                const int x = num(w_);
                XDrawLine(d_, raiz_, gc_, x, num(h_ / 2), x, h_ - 1);
                break;
            }
            case 2: {  // a small image of noise at an odd place
                XImage* im =
                    XCreateImage(d_, DefaultVisual(d_, 0), 24, ZPixmap, 0, nullptr, 37, 23, 32, 0);
                im->data = static_cast<char*>(std::malloc(std::size_t(im->bytes_per_line) * 23));
                for (int i = 0; i < im->bytes_per_line * 23; ++i)
                    im->data[i] = static_cast<char>(g_());
                XPutImage(d_, raiz_, gc_, im, 0, 0, 1 + 2 * num(w_ / 2 - 20), 1 + num(h_ - 23), 37,
                          23);
                XDestroyImage(im);
                break;
            }
            case 3:  // a region scrolled by a few rows
                XCopyArea(d_, raiz_, raiz_, gc_, 100, 203, 640, 300, 100, 200);
                break;
            case 4:
                if (janela_) {
                    XDestroyWindow(d_, janela_);
                    janela_ = 0;
                    XSetForeground(d_, gc_, 0x406080);
                    XFillRectangle(d_, raiz_, gc_, jx_, jy_, 301, 171);
                } else {
                    XSetWindowAttributes a{};
                    a.override_redirect = True;
                    a.background_pixel = g_() & 0xFFFFFF;
                    jx_ = num(w_ - 301);
                    jy_ = num(h_ - 171);
                    janela_ =
                        XCreateWindow(d_, raiz_, jx_, jy_, 301, 171, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
                    XMapWindow(d_, janela_);
                    XSync(d_, False);
                    for (int y = 0; y < 171; y += 6) {  // content that a move must carry
                        XSetForeground(d_, gc_, g_() & 0xFFFFFF);
                        XFillRectangle(d_, janela_, gc_, y % 37, y, 301 - y, 3);
                    }
                }
                break;
            case 6:  // a window moved, or one made and moved if there is none
                if (!janela_)
                    passo(4);
                jx_ = num(w_ - 301);
                jy_ = num(h_ - 171);
                XMoveWindow(d_, janela_, jx_, jy_);
                break;
            case 5:  // single pixels at the corners
                XDrawPoint(d_, raiz_, gc_, 0, 0);
                XDrawPoint(d_, raiz_, gc_, w_ - 1, h_ - 1);
                XDrawPoint(d_, raiz_, gc_, w_ - 1, num(h_));
                break;
        }
        XSync(d_, False);
    }

  private:
    int num(int n) { return static_cast<int>(g_() % static_cast<unsigned>(std::max(n, 1))); }

    Display* d_;
    Window raiz_;
    GC gc_;
    int w_, h_;
    std::minstd_rand g_;
    Window janela_ = 0;
    int jx_ = 0, jy_ = 0;
};

}  // namespace

TEST(CodecDxgiX11, CopiasDaCapturaConvertidasPorAreasTemOsBytesDaConversaoInteira) {
    constexpr int kW = 1920, kH = 1080;
    auto xvfb = XvfbPrivado::iniciar(kW, kH);
    if (!xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    Pintor pintor(kW, kH, 17);
    auto d = captura::abrir_duplicacao(0);
    ASSERT_TRUE(d);
    // The software path's 720 lines, and the screen's own size.
    BancadaCodec reduzido(kW, kH, 720), inteiro(kW, kH, 0);
    std::uint64_t anterior = 0;
    int parciais = 0;
    for (int n = 0; n < 40; ++n) {
        pintor.passo(n);
        if (n % 9 == 8) {
            // A copy taken and dropped: its changes reach the codec only in later copies.
            auto retida = proximo_quadro_real(**d, 50);
            ASSERT_TRUE(retida) << n;
            anterior = retida->sequencia;
            pintor.passo(n + 1);
        }
        auto q = proximo_quadro_real(**d, 50);
        ASSERT_TRUE(q) << n;
        EXPECT_EQ(q->sequencia, anterior + 1) << n;  // copies are numbered one by one
        anterior = q->sequencia;
        if (q->sujos.size() != 1 || q->sujos[0] != captura::Retangulo{0, 0, kW, kH})
            ++parciais;
        for (BancadaCodec* t : {&reduzido, &inteiro})
            ASSERT_EQ(t->codificar(*q),
                      conversao_inteira(q->textura.bytes(), kW, kH, t->codec->saida))
                << "passo " << n << ", saída " << t->codec->saida.altura;
    }
    EXPECT_GT(parciais, 30);  // the areas were known, so most copies converted only them
}
