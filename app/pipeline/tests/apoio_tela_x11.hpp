#pragma once
// A private virtual display with a known picture on it, and that picture's luma as the
// pipeline's own conversion sees it, for tests that decode the stream back to the screen.
#include "../../../components/telvix-captura/tests/apoio/xvfb_privado.hpp"

#include <telvix/captura/duplicacao.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <gtest/gtest.h>
// After gtest: Xlib's macros would otherwise clash with its names.
#include <X11/Xlib.h>

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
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

// The frame buffer of a private server started with "-fbdir": pixels written here change the
// screen behind the server's back, as a client that draws without the server knowing would (a
// direct-rendering client, a driver that reports too little): no change is ever reported.
class MemoriaDaTela {
  public:
    static std::optional<MemoriaDaTela> abrir(const std::string& pasta) {
        MemoriaDaTela m;
        const int fd = ::open((pasta + "/Xvfb_screen0").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        const off_t tamanho = ::lseek(fd, 0, SEEK_END);
        void* p = tamanho > 100 ? ::mmap(nullptr, static_cast<std::size_t>(tamanho),
                                         PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED)
            return std::nullopt;
        m.base_ = static_cast<std::uint8_t*>(p);
        m.tamanho_ = static_cast<std::size_t>(tamanho);
        // The file's header is in big-endian 32-bit words.
        const auto palavra = [&](int i) {
            const std::uint8_t* b = m.base_ + 4 * i;
            return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                   std::uint32_t{b[2]} << 8 | b[3];
        };
        if (palavra(11) != 32)
            return std::nullopt;  // bits per pixel
        m.largura_ = palavra(4);
        m.altura_ = palavra(5);
        m.linha_ = palavra(12);
        m.pixels_ = std::size_t{palavra(0)} + std::size_t{palavra(19)} * 12;
        if (m.pixels_ + std::size_t{m.linha_} * m.altura_ > m.tamanho_)
            return std::nullopt;
        return m;
    }
    MemoriaDaTela(MemoriaDaTela&& o) noexcept
        : base_(std::exchange(o.base_, nullptr)),
          tamanho_(o.tamanho_),
          pixels_(o.pixels_),
          largura_(o.largura_),
          altura_(o.altura_),
          linha_(o.linha_) {}
    MemoriaDaTela& operator=(MemoriaDaTela&&) = delete;
    ~MemoriaDaTela() {
        if (base_)
            ::munmap(base_, tamanho_);
    }

    // Fills a rectangle with one 0xRRGGBB colour.
    void pintar(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                std::uint32_t cor) {
        for (std::uint32_t j = y; j < y + h && j < altura_; ++j)
            for (std::uint32_t i = x; i < x + w && i < largura_; ++i)
                std::memcpy(base_ + pixels_ + std::size_t{j} * linha_ + std::size_t{i} * 4, &cor,
                            4);
    }

  private:
    MemoriaDaTela() = default;
    std::uint8_t* base_ = nullptr;
    std::size_t tamanho_ = 0, pixels_ = 0;
    std::uint32_t largura_ = 0, altura_ = 0, linha_ = 0;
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
