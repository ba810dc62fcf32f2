// What a still screen costs the capture-and-encode engine, and what a small change costs it.
//  1. The real engine (X capture, CPU conversion, software encoder) under the default latency
//     profile 7 (an idle repeat every 100 ms) on a private virtual display: CPU time of the
//     engine's threads (the engine's own thread and the encoder threads it starts; neither the
//     packet reader nor this program's drawing) per window of still screen, and per window of
//     a 200 x 20 area repainted 10 times a second; rounds alternate the two.
//  2. The conversion of one frame after a 200 x 20 change (at odd places): the changed area
//     only against the whole frame, interleaved, at 1080p to 720 lines, 1080p unscaled and
//     4K to 720 lines.
// CPU is measured as CPU time, so other work on the machine changes it little.
//
//   telvix_bench_tela_parada [--rodadas N] [--segundos S] [--largura W] [--altura H]
//                            [--so-cpu | --so-conversao]
#include "area_de_trabalho.hpp"
#include "xvfb_privado.hpp"

#include "pipeline/laco_dxgi.hpp"
#include "pipeline/servicos_motor.hpp"

#include <telvix/encode/conversao_nv12.hpp>

#include <X11/Xlib.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace telvix;
using namespace std::chrono_literals;

namespace {

double segundos_cpu(clockid_t relogio) {
    timespec t{};
    clock_gettime(relogio, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

clockid_t relogio_da_thread(std::thread& t) {
    clockid_t c{};
    pthread_getcpuclockid(t.native_handle(), &c);
    return c;
}

// A desktop-like picture drawn once, and a small area (a clock, a caret) that can be redrawn.
class Tela {
  public:
    Tela(int w, int h) : d_(XOpenDisplay(nullptr)), w_(w), h_(h) {
        janela_ = desenhar_area_de_trabalho(d_, w, h, gc_);
        XSync(d_, False);
    }
    ~Tela() {
        XFreeGC(d_, gc_);
        XCloseDisplay(d_);
    }
    // Redraws a 200 x 20 area near the bottom right with the n-th of a few patterns.
    void mudar(int n) {
        const int x = w_ - 263, y = h_ - 41;
        XSetForeground(d_, gc_, 0x202020);
        XFillRectangle(d_, janela_, gc_, x, y, 200, 20);
        XSetForeground(d_, gc_, 0xE0E0E0);
        for (int i = 0; i < 8; ++i)
            XFillRectangle(d_, janela_, gc_, x + 4 + i * 24, y + 3 + (n + i) % 5, 14, 12);
        XSync(d_, False);
    }

  private:
    Display* d_;
    int w_, h_;
    Window janela_;
    GC gc_;
};

struct Medida {
    double motor_ms = 0;  // the engine's threads, per window
    double laco_ms = 0;   // of which its own thread
};

int medir_cpu(int w, int h, int rodadas, int segundos) {
    auto xvfb = XvfbPrivado::iniciar(w, h);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb indisponível\n");
        return 77;
    }
    Tela tela(w, h);
    pipeline::PedidoPipeline pedido{"bench", 0, 3'000'000, 30};
    auto controles = std::make_shared<pipeline::ControlesPipeline>(pedido);
    auto [envio, recepcao] = criar_fila<pipeline::PacoteVideo>(8);
    auto em_voo = std::make_shared<std::atomic<bool>>(false);
    const pipeline::ServicosMotor servicos = pipeline::ServicosMotor::reais(nullptr);
    pipeline::CanaisMotor canais{pedido, std::move(envio), controles, em_voo};
    std::atomic<int> pacotes{0};
    std::thread motor([&] {
        pthread_setname_np(pthread_self(), "telvix-capture");
        (void)pipeline::executar_pipeline_dxgi(canais, servicos);
        canais.envio.reset();
    });
    std::thread leitor([&, r = std::move(recepcao)]() mutable {
        while (auto p = r.recv_bloqueante())
            pacotes.fetch_add(1);
    });
    const clockid_t c_motor = relogio_da_thread(motor), c_leitor = relogio_da_thread(leitor);
    std::this_thread::sleep_for(2s);  // first frame, encoder set-up

    auto janela = [&](bool mudando) {
        const double p0 = segundos_cpu(CLOCK_PROCESS_CPUTIME_ID), m0 = segundos_cpu(c_motor);
        const double l0 = segundos_cpu(c_leitor), e0 = segundos_cpu(CLOCK_THREAD_CPUTIME_ID);
        const int n0 = pacotes.load();
        const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
        for (int i = 0; std::chrono::steady_clock::now() < fim; ++i) {
            if (mudando)
                tela.mudar(i);
            std::this_thread::sleep_for(100ms);
        }
        Medida m;
        const double proprio =
            (segundos_cpu(CLOCK_THREAD_CPUTIME_ID) - e0) + (segundos_cpu(c_leitor) - l0);
        m.motor_ms = (segundos_cpu(CLOCK_PROCESS_CPUTIME_ID) - p0 - proprio) * 1000;
        m.laco_ms = (segundos_cpu(c_motor) - m0) * 1000;
        std::printf(
            "  %-8s motor %7.1f ms / %d s (%5.2f %% de um núcleo), laço %6.1f ms, "
            "pacotes %d\n",
            mudando ? "mudando" : "parada", m.motor_ms, segundos, m.motor_ms / (10.0 * segundos),
            m.laco_ms, pacotes.load() - n0);
        std::fflush(stdout);
        return m;
    };
    std::vector<double> parada, mudando, laco_parada;
    for (int r = 0; r < rodadas; ++r) {
        std::printf("rodada %d (%dx%d)\n", r + 1, w, h);
        const Medida a = janela(false);
        parada.push_back(a.motor_ms);
        laco_parada.push_back(a.laco_ms);
        mudando.push_back(janela(true).motor_ms);
    }
    controles->parar = true;
    motor.join();
    leitor.join();
    auto mediana = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "mediana %dx%d: parada %.1f ms de CPU por 10 s (laço %.1f), mudando 200x20 a "
        "10 Hz %.1f ms por 10 s\n",
        w, h, mediana(parada) * 10 / segundos, mediana(laco_parada) * 10 / segundos,
        mediana(mudando) * 10 / segundos);
    return 0;
}

double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void medir_conversao(std::size_t w, std::size_t h, std::size_t largura, std::size_t altura,
                     int vezes) {
    std::minstd_rand g(3);
    std::vector<std::uint8_t> quadro(w * h * 4);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = &quadro[4 * (y * w + x)];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x / 9 + y / 18) % 2 ? 240 : 40);
        }
    encode::ConversaoNv12 conversao(w, h, largura, altura);
    conversao.converter(quadro);
    std::vector<double> inteira, area;
    for (int i = 0; i < vezes; ++i) {
        const encode::AreaImagem a{1 + 2 * (g() % ((w - 202) / 2)), 1 + 2 * (g() % ((h - 22) / 2)),
                                   200, 20};
        for (std::size_t y = a.y; y < a.base(); ++y)
            for (std::size_t x = a.x; x < a.direita(); ++x)
                quadro[4 * (y * w + x) + 1] ^= static_cast<std::uint8_t>(g());
        auto t0 = std::chrono::steady_clock::now();
        conversao.converter_alteracoes(quadro, std::span(&a, 1));
        area.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        t0 = std::chrono::steady_clock::now();
        conversao.converter(quadro);
        inteira.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::printf(
        "conversão %zux%zu -> %zux%zu, mudança 200x20: inteira p50 %.3f / p95 %.3f ms, "
        "só a área p50 %.3f / p95 %.3f ms (%.1fx)\n",
        w, h, largura, altura, percentil(inteira, 0.5), percentil(inteira, 0.95),
        percentil(area, 0.5), percentil(area, 0.95),
        percentil(inteira, 0.5) / std::max(percentil(area, 0.5), 1e-6));
}

}  // namespace

int main(int argc, char** argv) {
    int rodadas = 3, segundos = 10, w = 1280, h = 720;
    bool cpu = true, conversao = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto valor = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (a == "--rodadas")
            rodadas = std::max(1, valor());
        else if (a == "--segundos")
            segundos = std::max(1, valor());
        else if (a == "--largura")
            w = std::max(64, valor());
        else if (a == "--altura")
            h = std::max(64, valor());
        else if (a == "--so-cpu")
            conversao = false;
        else if (a == "--so-conversao")
            cpu = false;
    }
    if (conversao) {
        medir_conversao(1920, 1080, 1280, 720, 300);
        medir_conversao(1920, 1080, 1920, 1080, 300);
        medir_conversao(3840, 2160, 1280, 720, 100);
    }
    if (cpu)
        return medir_cpu(w, h, rodadas, segundos);
    return 0;
}
