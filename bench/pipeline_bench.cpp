// Capture-and-encode benchmark on a private virtual display, at 1080p and 720p: per-stage
// p50/p95 (capture, scale, NV12, encode, and capture + NV12 + encode), and our NV12
// conversion against libyuv's on the same frames.
//
//   telvix_bench_pipeline [--quadros N]
#include "xvfb_privado.hpp"

#include <telvix/captura/duplicacao.hpp>
#include <telvix/encode/encoder.hpp>
#include <telvix/encode/escala_bgra.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace telvix;
using Relogio = std::chrono::steady_clock;

namespace {

double ms_desde(Relogio::time_point t) {
    return std::chrono::duration<double, std::milli>(Relogio::now() - t).count();
}

struct Amostras {
    std::vector<double> v;
    double percentil(double p) const {
        if (v.empty())
            return 0;
        auto c = v;
        std::sort(c.begin(), c.end());
        return c[std::min(c.size() - 1, static_cast<std::size_t>(p * (c.size() - 1) + 0.5))];
    }
};

// A desktop-like screen that changes every frame: a gradient, text-like stripes, and a window
// that moves across, with a band of noise (the worst case for the encoder) inside it.
class Cena {
  public:
    Cena(int w, int h) : d_(XOpenDisplay(nullptr)), w_(w), h_(h) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0x3060A0;
        fundo_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, w, h, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d_, fundo_);
        gc_ = XCreateGC(d_, fundo_, 0, nullptr);
        for (int y = 0; y < h; y += 8) {
            XSetForeground(d_, gc_, static_cast<unsigned long>(y * 255 / h) << 8 | 0x30);
            XFillRectangle(d_, fundo_, gc_, 0, y, w, 8);
        }
        for (int y = 40; y < h - 40; y += 18) {
            XSetForeground(d_, gc_, 0xF0F0F0);
            for (int x = 30; x < w / 3; x += 9 + (x * 7 + y) % 13)
                XFillRectangle(d_, fundo_, gc_, x, y, 6, 10);
        }
        imagem_ = XCreateImage(d_, DefaultVisual(d_, 0), 24, ZPixmap, 0, nullptr, 320, 60, 32, 0);
        imagem_->data = static_cast<char*>(std::malloc(std::size_t(imagem_->bytes_per_line) * 60));
        XSync(d_, False);
    }
    ~Cena() {
        XDestroyImage(imagem_);
        XFreeGC(d_, gc_);
        XCloseDisplay(d_);
    }
    void passo(int n) {
        const int x = (n * 12) % (w_ - 400), y = h_ / 2 + (n * 5) % (h_ / 3);
        XSetForeground(d_, gc_, 0xE0E0E0);
        XFillRectangle(d_, fundo_, gc_, x, y, 400, 240);
        XSetForeground(d_, gc_, 0x204080);
        XFillRectangle(d_, fundo_, gc_, x, y, 400, 24);
        for (int i = 0; i < imagem_->bytes_per_line * 60; ++i)
            imagem_->data[i] = static_cast<char>(gerador_());
        XPutImage(d_, fundo_, gc_, imagem_, 0, 0, x + 40, y + 80, 320, 60);
        XSync(d_, False);
    }

  private:
    Display* d_;
    int w_, h_;
    Window fundo_;
    GC gc_;
    XImage* imagem_;
    std::minstd_rand gerador_{42};
};

struct Resultado {
    std::map<std::string, Amostras> etapas;
    double nv12_nosso_p50 = 0, nv12_libyuv_p50 = 0;
};

Resultado medir(int w, int h, int quadros) {
    Resultado r;
    auto xvfb = XvfbPrivado::iniciar(w, h);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb indisponível\n");
        std::exit(1);
    }
    Cena cena(w, h);
    auto dup = captura::abrir_duplicacao(0);
    if (!dup) {
        std::fprintf(stderr, "captura: %s\n", dup.error().texto().c_str());
        std::exit(1);
    }
    auto enc = encode::criar_encoder_software(
        {std::uint32_t(w & ~1), std::uint32_t(h & ~1), 3'000'000, 30});
    if (!enc) {
        std::fprintf(stderr, "encoder: %s\n", enc.error().texto().c_str());
        std::exit(1);
    }
    std::optional<encode::EscalaBgra> escala;
    std::optional<std::unique_ptr<encode::Encoder>> enc720;
    if (h > 720) {
        escala.emplace(w, h, 1280, 720);
        enc720 = std::move(*encode::criar_encoder_software({1280, 720, 3'000'000, 30}));
    }
    std::vector<std::uint8_t> nv12, nv12_yuv(std::size_t(w) * h * 3 / 2), escalado, nv12_720;
    for (int n = 0; n < quadros + 10; ++n) {
        cena.passo(n);
        const auto t0 = Relogio::now();
        std::optional<captura::Quadro> q;
        while (!q) {
            auto e = (*dup)->proximo_quadro(std::chrono::milliseconds(200));
            if (!e) {
                std::fprintf(stderr, "captura: %s\n", e.error().texto().c_str());
                std::exit(1);
            }
            if (*e && std::holds_alternative<captura::Quadro>(**e))
                q = std::get<captura::Quadro>(std::move(**e));
        }
        const double captura_ms = ms_desde(t0);
        const auto t1 = Relogio::now();
        encode::bgra_para_nv12_cpu(q->textura.bytes(), q->largura, q->altura, nv12);
        const double nv12_ms = ms_desde(t1);
        const auto t2 = Relogio::now();
        if (!(*enc)->codificar_nv12_memoria(nv12, n * 333'333, 333'333))
            std::exit(1);
        while ((*enc)->tirar_pacote()) {
        }
        const double encode_ms = ms_desde(t2);
        const double total_ms = ms_desde(t0);
        const auto t3 = Relogio::now();
        libyuv::ARGBToNV12(q->textura.bytes().data(), w * 4, nv12_yuv.data(), w,
                           nv12_yuv.data() + std::size_t(w) * h, w, w, h);
        const double libyuv_ms = ms_desde(t3);
        if (n < 10)
            continue;  // warm-up
        r.etapas["captura"].v.push_back(captura_ms);
        r.etapas["nv12"].v.push_back(nv12_ms);
        r.etapas["nv12 libyuv"].v.push_back(libyuv_ms);
        r.etapas["encode"].v.push_back(encode_ms);
        r.etapas["captura+nv12+encode"].v.push_back(total_ms);
        if (escala) {
            const auto t4 = Relogio::now();
            escala->escalar(q->textura.bytes(), escalado);
            const double escala_ms = ms_desde(t4);
            encode::bgra_para_nv12_cpu(escalado, 1280, 720, nv12_720);
            (*enc720)->codificar_nv12_memoria(nv12_720, n * 333'333, 333'333);
            while ((*enc720)->tirar_pacote()) {
            }
            r.etapas["escala 1080->720"].v.push_back(escala_ms);
            r.etapas["captura+escala+nv12+encode 720"].v.push_back(ms_desde(t4) + captura_ms);
        }
    }
    // The NV12 comparison on one frame, hot, many times: the two conversions alone.
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    std::minstd_rand g(1);
    for (auto& b : bgra)
        b = static_cast<std::uint8_t>(g());
    Amostras nosso, deles;
    for (int i = 0; i < 300; ++i) {
        auto t = Relogio::now();
        encode::bgra_para_nv12_cpu(bgra, w, h, nv12);
        nosso.v.push_back(ms_desde(t));
        t = Relogio::now();
        libyuv::ARGBToNV12(bgra.data(), w * 4, nv12_yuv.data(), w,
                           nv12_yuv.data() + std::size_t(w) * h, w, w, h);
        deles.v.push_back(ms_desde(t));
    }
    r.nv12_nosso_p50 = nosso.percentil(0.5);
    r.nv12_libyuv_p50 = deles.percentil(0.5);
    return r;
}

const char* nome_caminho(encode::CaminhoNv12 c) {
    switch (c) {
        case encode::CaminhoNv12::Escalar:
            return "escalar";
        case encode::CaminhoNv12::Sse2:
            return "sse2";
        case encode::CaminhoNv12::Avx2:
            return "avx2";
        case encode::CaminhoNv12::Avx512:
            return "avx512";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    int quadros = 300;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--quadros") == 0)
            quadros = std::max(10, std::atoi(argv[i + 1]));
    std::printf("NV12: caminho %s; %d quadros por resolução\n",
                nome_caminho(encode::melhor_caminho_nv12()), quadros);
    bool metas = true;
    for (auto [w, h, meta_total] : {std::tuple{1920, 1080, 23.0}, std::tuple{1280, 720, 13.0}}) {
        const Resultado r = medir(w, h, quadros);
        std::printf("\n%dx%d                              p50 ms   p95 ms\n", w, h);
        for (const auto& [nome, a] : r.etapas)
            std::printf("  %-32s %7.2f  %7.2f\n", nome.c_str(), a.percentil(0.5),
                        a.percentil(0.95));
        const double p95 = r.etapas.at("captura+nv12+encode").percentil(0.95);
        const double razao = r.nv12_nosso_p50 / r.nv12_libyuv_p50;
        std::printf("  NV12 (mesmo quadro, quente): nosso %.3f ms, libyuv %.3f ms, razão %.2f\n",
                    r.nv12_nosso_p50, r.nv12_libyuv_p50, razao);
        std::printf("  meta captura+nv12+encode p95 < %.0f ms: %s\n", meta_total,
                    p95 < meta_total ? "ok" : "NÃO");
        metas &= p95 < meta_total;
        if (h == 1080) {
            std::printf("  meta NV12 até 1,5x a libyuv: %s\n", razao <= 1.5 ? "ok" : "NÃO");
            metas &= razao <= 1.5;
        }
    }
    return metas ? 0 : 2;
}
