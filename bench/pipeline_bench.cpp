// Capture-and-encode benchmark on a private virtual display, at 1080p and 720p, side by side
// with a bare chain of the same work in the same run, frames interleaved:
//  - the product: the capture back end, our NV12 conversion and our software encoder;
//  - the bare chain: XShmGetImage, libyuv's ARGBToNV12 and x264 called directly, with the
//    encoder settings the product asks for (ultrafast, zerolatency, Baseline, CBR with a
//    half-second buffer, the same thread count, no scene cuts, headers before key frames).
// Per stage p50/p95 of both and their ratios, the scaled path to 720 lines, and the NV12
// conversion alone against libyuv's on one hot frame, for the path the dispatch picks and for
// the AVX2 path forced, in thread CPU time, on two pictures: the benchmark's own screen (runs of
// one colour, which the conversion can reuse) and random noise (nothing to reuse).
//
//   telvix_bench_pipeline [--quadros N]
#include "area_de_trabalho.hpp"
#include "xvfb_privado.hpp"

#include <telvix/captura/duplicacao.hpp>
#include <telvix/encode/encoder.hpp>
#include <telvix/encode/escala_bgra.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv/convert_from_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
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
        fundo_ = desenhar_area_de_trabalho(d_, w, h, gc_);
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

// The bare chain's capture: one shared-memory image of the whole root window.
class CapturaXShm {
  public:
    CapturaXShm(int w, int h) : d_(XOpenDisplay(nullptr)) {
        imagem_ = XShmCreateImage(d_, DefaultVisual(d_, 0), 24, ZPixmap, nullptr, &shm_, w, h);
        shm_.shmid =
            shmget(IPC_PRIVATE, std::size_t(imagem_->bytes_per_line) * h, IPC_CREAT | 0600);
        shm_.shmaddr = imagem_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(d_, &shm_);
        XSync(d_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    ~CapturaXShm() {
        XShmDetach(d_, &shm_);
        XDestroyImage(imagem_);
        shmdt(shm_.shmaddr);
        XCloseDisplay(d_);
    }
    const std::uint8_t* capturar() {
        XShmGetImage(d_, DefaultRootWindow(d_), imagem_, 0, 0, AllPlanes);
        return reinterpret_cast<const std::uint8_t*>(imagem_->data);
    }

  private:
    Display* d_;
    XShmSegmentInfo shm_{};
    XImage* imagem_;
};

// The bare chain's encoder: x264 with the settings the product's software encoder asks for.
class X264Puro {
  public:
    X264Puro(int w, int h, int bps) : w_(w), h_(h) {
        x264_param_t p;
        x264_param_default_preset(&p, "ultrafast", "zerolatency");
        p.i_log_level = X264_LOG_WARNING;
        p.i_width = w;
        p.i_height = h;
        p.i_csp = X264_CSP_NV12;
        p.i_fps_num = 30;
        p.i_fps_den = 1;
        p.i_threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 2);
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = bps / 1000;
        p.rc.i_vbv_max_bitrate = bps / 1000;
        p.rc.i_vbv_buffer_size = bps / 2000;
        p.i_keyint_max = 36000;
        p.i_scenecut_threshold = 0;
        p.i_bframe = 0;
        p.rc.i_lookahead = 0;
        p.i_sync_lookahead = 0;
        p.b_repeat_headers = 1;
        p.b_annexb = 1;
        p.b_aud = 0;
        x264_param_apply_profile(&p, "baseline");
        enc_ = x264_encoder_open(&p);
        x264_picture_init(&quadro_);
        quadro_.img.i_csp = X264_CSP_NV12;
        quadro_.img.i_plane = 2;
        quadro_.img.i_stride[0] = quadro_.img.i_stride[1] = w;
    }
    ~X264Puro() { x264_encoder_close(enc_); }
    bool aberto() const { return enc_ != nullptr; }
    std::size_t codificar(std::uint8_t* nv12, std::int64_t pts) {
        quadro_.img.plane[0] = nv12;
        quadro_.img.plane[1] = nv12 + std::size_t(w_) * h_;
        quadro_.i_pts = pts;
        x264_nal_t* nals = nullptr;
        int n = 0;
        x264_picture_t saida;
        return std::size_t(std::max(x264_encoder_encode(enc_, &nals, &n, &quadro_, &saida), 0));
    }

  private:
    int w_, h_;
    x264_t* enc_ = nullptr;
    x264_picture_t quadro_;
};

// p50 of the NV12 conversion alone, in milliseconds of thread CPU time.
struct Nv12Quente {
    double nosso = 0, avx2 = 0, libyuv = 0;
};

struct Resultado {
    std::map<std::string, Amostras> etapas;
    Nv12Quente tela, ruido;
};

double ms_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// The conversion alone on one hot frame, many times, ours and libyuv's interleaved.
Nv12Quente nv12_quente(const std::vector<std::uint8_t>& bgra, int w, int h) {
    std::vector<std::uint8_t> nv12, nv12_yuv(std::size_t(w) * h * 3 / 2);
    Amostras nosso, avx2, deles;
    for (int i = 0; i < 300; ++i) {
        double t = ms_cpu();
        encode::bgra_para_nv12_cpu(bgra, w, h, nv12);
        nosso.v.push_back(ms_cpu() - t);
        t = ms_cpu();
        encode::bgra_para_nv12_cpu_por(encode::CaminhoNv12::Avx2, bgra, w, h, nv12);
        avx2.v.push_back(ms_cpu() - t);
        t = ms_cpu();
        libyuv::ARGBToNV12(bgra.data(), w * 4, nv12_yuv.data(), w,
                           nv12_yuv.data() + std::size_t(w) * h, w, w, h);
        deles.v.push_back(ms_cpu() - t);
    }
    return {nosso.percentil(0.5), avx2.percentil(0.5), deles.percentil(0.5)};
}

double ms_entre(Relogio::time_point a, Relogio::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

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
    constexpr int kBps = 3'000'000;
    auto enc =
        encode::criar_encoder_software({std::uint32_t(w & ~1), std::uint32_t(h & ~1), kBps, 30});
    if (!enc) {
        std::fprintf(stderr, "encoder: %s\n", enc.error().texto().c_str());
        std::exit(1);
    }
    CapturaXShm xshm(w, h);
    X264Puro x264(w, h, kBps);
    if (!x264.aberto()) {
        std::fprintf(stderr, "x264 não abriu\n");
        std::exit(1);
    }
    std::optional<encode::EscalaBgra> escala;
    std::optional<std::unique_ptr<encode::Encoder>> enc720;
    if (h > 720) {
        escala.emplace(w, h, 1280, 720);
        enc720 = std::move(*encode::criar_encoder_software({1280, 720, kBps, 30}));
    }
    std::vector<std::uint8_t> nv12, nv12_yuv(std::size_t(w) * h * 3 / 2), escalado, nv12_720;
    int passo = 0;
    for (int n = 0; n < quadros + 10; ++n) {
        // The product: the capture back end waits for the change, then our conversion and
        // encoder.
        cena.passo(passo++);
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
        const auto t1 = Relogio::now();
        encode::bgra_para_nv12_cpu(q->textura.bytes(), q->largura, q->altura, nv12);
        const auto t2 = Relogio::now();
        if (!(*enc)->codificar_nv12_memoria(nv12, n * 333'333, 333'333))
            std::exit(1);
        while ((*enc)->tirar_pacote()) {
        }
        const auto t3 = Relogio::now();
        // The bare chain on the next change.
        cena.passo(passo++);
        const auto b0 = Relogio::now();
        const std::uint8_t* bgra = xshm.capturar();
        const auto b1 = Relogio::now();
        libyuv::ARGBToNV12(bgra, w * 4, nv12_yuv.data(), w, nv12_yuv.data() + std::size_t(w) * h, w,
                           w, h);
        const auto b2 = Relogio::now();
        x264.codificar(nv12_yuv.data(), n);
        const auto b3 = Relogio::now();
        if (n < 10)
            continue;  // warm-up
        r.etapas["produto captura"].v.push_back(ms_entre(t0, t1));
        r.etapas["produto nv12"].v.push_back(ms_entre(t1, t2));
        r.etapas["produto encode"].v.push_back(ms_entre(t2, t3));
        r.etapas["produto captura+nv12+encode"].v.push_back(ms_entre(t0, t3));
        r.etapas["puro captura"].v.push_back(ms_entre(b0, b1));
        r.etapas["puro nv12"].v.push_back(ms_entre(b1, b2));
        r.etapas["puro encode"].v.push_back(ms_entre(b2, b3));
        r.etapas["puro captura+nv12+encode"].v.push_back(ms_entre(b0, b3));
        if (escala) {
            const auto t4 = Relogio::now();
            escala->escalar(q->textura.bytes(), escalado);
            const double escala_ms = ms_desde(t4);
            encode::bgra_para_nv12_cpu(escalado, 1280, 720, nv12_720);
            (*enc720)->codificar_nv12_memoria(nv12_720, n * 333'333, 333'333);
            while ((*enc720)->tirar_pacote()) {
            }
            r.etapas["produto escala 1080->720"].v.push_back(escala_ms);
            r.etapas["produto captura+escala+nv12+encode 720"].v.push_back(ms_desde(t4) +
                                                                           ms_entre(t0, t1));
        }
    }
    // The NV12 conversion alone: the screen as the bare chain last captured it, and noise.
    const std::uint8_t* tela = xshm.capturar();
    r.tela = nv12_quente(std::vector<std::uint8_t>(tela, tela + std::size_t(w) * h * 4), w, h);
    std::vector<std::uint8_t> ruido(std::size_t(w) * h * 4);
    std::minstd_rand g(1);
    for (auto& b : ruido)
        b = static_cast<std::uint8_t>(g());
    r.ruido = nv12_quente(ruido, w, h);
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
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
        const Resultado r = medir(w, h, quadros);
        std::printf("\n%dx%d                                      p50 ms   p95 ms\n", w, h);
        for (const auto& [nome, a] : r.etapas)
            std::printf("  %-40s %7.2f  %7.2f\n", nome.c_str(), a.percentil(0.5),
                        a.percentil(0.95));
        std::printf("  razão produto / cadeia pura (p50, p95):\n");
        for (const char* etapa : {"captura", "nv12", "encode", "captura+nv12+encode"}) {
            const auto& p = r.etapas.at(std::string("produto ") + etapa);
            const auto& b = r.etapas.at(std::string("puro ") + etapa);
            std::printf("    %-24s %5.2f  %5.2f\n", etapa, p.percentil(0.5) / b.percentil(0.5),
                        p.percentil(0.95) / b.percentil(0.95));
        }
        const auto& p = r.etapas.at("produto captura+nv12+encode");
        const auto& b = r.etapas.at("puro captura+nv12+encode");
        const double razao_cadeia = p.percentil(0.5) / b.percentil(0.5);
        std::printf("  meta cadeia por quadro até 1,1x a pura (p50): %s\n",
                    razao_cadeia <= 1.1 ? "ok" : "NÃO");
        metas &= razao_cadeia <= 1.1;
        const bool tem_avx2 = encode::caminho_nv12_disponivel(encode::CaminhoNv12::Avx2);
        for (const auto& [nome, q] : {std::pair{"tela", r.tela}, std::pair{"ruído", r.ruido}}) {
            const double razao = q.nosso / q.libyuv, razao_avx2 = q.avx2 / q.libyuv;
            std::printf(
                "  NV12 quente, %s (CPU): nosso %.3f ms (razão %.2f), avx2 %.3f ms "
                "(razão %.2f), libyuv %.3f ms\n",
                nome, q.nosso, razao, q.avx2, razao_avx2, q.libyuv);
            if (h != 1080)
                continue;
            std::printf("  meta NV12 até 1,2x a libyuv, %s: %s\n", nome,
                        razao <= 1.2 ? "ok" : "NÃO");
            metas &= razao <= 1.2;
            if (tem_avx2) {
                std::printf("  meta NV12 AVX2 até 1,2x a libyuv, %s: %s\n", nome,
                            razao_avx2 <= 1.2 ? "ok" : "NÃO");
                metas &= razao_avx2 <= 1.2;
            }
        }
    }
    return metas ? 0 : 2;
}
