#pragma once
// A private virtual display with a known picture on it, and that picture's luma as the
// pipeline's own conversion sees it, for tests that decode the stream back to the screen.
#include "../../../components/telvix-captura/tests/apoio/xvfb_privado.hpp"

#include <telvix/captura/duplicacao.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <gtest/gtest.h>
// After gtest: Xlib's macros would otherwise clash with its names.
#include <X11/Xlib.h>

#include <chrono>
#include <variant>
#include <vector>

namespace telvix::pipeline::teste {

// Colour bars and a gradient, drawn by a separate client as any program would.
class Desenho {
  public:
    explicit Desenho(int w, int h) : d_(XOpenDisplay(nullptr)) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x202020;
        j_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d_, j_);
        w_ = w;
        h_ = h;
        desenhar();
    }
    ~Desenho() { XCloseDisplay(d_); }

    // Draws the same picture again: the screen reports a change without looking different.
    void desenhar() {
        const int w = w_, h = h_;
        GC gc = XCreateGC(d_, j_, 0, nullptr);
        const unsigned long cores[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFFFFFF};
        for (int i = 0; i < 5; ++i) {
            XSetForeground(d_, gc, cores[i]);
            XFillRectangle(d_, j_, gc, i * w / 5, 0, w / 5, h / 2);
        }
        for (int x = 0; x < w; x += 4) {
            const unsigned long v = static_cast<unsigned long>(x * 255 / w);
            XSetForeground(d_, gc, v << 16 | v << 8 | v);
            XFillRectangle(d_, j_, gc, x, h / 2, 4, h / 2);
        }
        XFreeGC(d_, gc);
        XSync(d_, False);
    }

  private:
    Display* d_;
    Window j_;
    int w_ = 0, h_ = 0;
};

// The luma plane of the screen as the pipeline's own conversion sees it.
inline std::vector<std::uint8_t> luma_da_tela() {
    using namespace std::chrono_literals;
    auto d = captura::abrir_duplicacao(0);
    EXPECT_TRUE(d);
    for (int i = 0; i < 20; ++i) {
        auto e = (*d)->proximo_quadro(100ms);
        if (e && *e && std::holds_alternative<captura::Quadro>(**e)) {
            const auto& q = std::get<captura::Quadro>(**e);
            std::vector<std::uint8_t> nv12;
            const auto t = encode::bgra_para_nv12_cpu(q.textura.bytes(), q.largura, q.altura, nv12);
            nv12.resize(t.largura * t.altura);
            return nv12;
        }
    }
    return {};
}

}  // namespace telvix::pipeline::teste
