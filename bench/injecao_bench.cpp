// Injection latency on a private virtual display: from an input-channel message handed to the
// session's input path to the X server reporting the pointer at the new place (XQueryPointer),
// through the batch handling, the hand-off to the injection thread and XTest. p50/p95 in ms.
//
//   telvix_bench_injecao [--eventos N]
#include "xvfb_privado.hpp"

#include "host/caminho_input.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/input/saida_sistema.hpp>

#include <X11/Xlib.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace telvix;
using Clock = std::chrono::steady_clock;

namespace {

// Takes the samples by value, so sorting leaves the caller's order alone. The rank is rounded to
// the nearest sample without interpolation: for 500 samples, p95 is 0.95 * 499 + 0.5 = 474.55,
// index 474.
double percentil(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    int eventos = 500;
    // Stops one short of argc so that a value always follows the option. At least one event is
    // kept, since the maximum printed at the end needs a sample.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--eventos")
            eventos = std::max(1, std::atoi(argv[i + 1]));

    constexpr int kLargura = 1280, kAltura = 720;
    auto xvfb = XvfbPrivado::iniciar(kLargura, kAltura);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb indisponível\n");
        return 77;
    }
    Display* leitor = XOpenDisplay(nullptr);
    if (!leitor) {
        std::fprintf(stderr, "display indisponível\n");
        return 1;
    }
    auto saida = input::criar_saida_sistema();
    if (!saida) {
        std::fprintf(stderr, "injetor indisponível: %s\n", saida.error().texto().c_str());
        return 1;
    }

    app::DependenciasCaminhoInput d;
    d.relogio = &RelogioReal::instancia();
    // Reports an empty queue, so no further message can join a batch through this callback.
    d.proximo_sem_esperar = [] { return std::optional<transport::ItemInput>(); };
    d.criar_saida = [s = *saida] { return s; };
    d.monitor = input::RetanguloMonitor{0, 0, kLargura, kAltura};
    app::CaminhoInput caminho(std::move(d));
    boost::asio::io_context io;

    std::vector<double> amostras;
    amostras.reserve(static_cast<std::size_t>(eventos));
    for (int i = 0; i < eventos; ++i) {
        // Alternates between two far-apart points, so every move is a visible change.
        const bool direita = i % 2 == 0;
        const std::uint16_t x = direita ? 49152 : 16384;
        const std::uint16_t y = direita ? 16384 : 49152;
        // Message coordinates are fractions of 65536, so 49152 is three quarters. The two targets
        // are (960, 180) and (320, 540). The wait below needs an exact match, so this rounding has
        // to agree with the injector's.
        const int px = static_cast<int>(std::int64_t{x} * kLargura / 65536);
        const int py = static_cast<int>(std::int64_t{y} * kAltura / 65536);
        transport::ItemInput item{
            Clock::now(), input_proto::codificar_mensagem_input(input_proto::MouseMove{x, y})};
        // Taken after the message is encoded, which keeps the encoding out of the sample.
        const auto t0 = Clock::now();
        boost::asio::co_spawn(io, caminho.processar_lote_input(std::move(item)),
                              boost::asio::detached);
        io.run();
        // run() returns once the coroutine has finished and leaves the context stopped; without a
        // restart the next run() would return at once and the next message would not be handled.
        io.restart();
        // The injection happens on another thread, so the pointer may not have moved yet when
        // run() returns. Polling without a sleep keeps the resolution at about one XQueryPointer
        // round trip, and that round trip is part of each sample.
        for (;;) {
            Window raiz, filha;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mascara = 0;
            XQueryPointer(leitor, DefaultRootWindow(leitor), &raiz, &filha, &rx, &ry, &wx, &wy,
                          &mascara);
            if (rx == px && ry == py)
                break;
            // Bounds the wait, so an event that never takes effect ends the benchmark with an
            // error instead of hanging it.
            if (Clock::now() - t0 > std::chrono::seconds(5)) {
                std::fprintf(stderr, "o ponteiro não chegou a (%d, %d): está em (%d, %d)\n", px, py,
                             rx, ry);
                return 1;
            }
        }
        amostras.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    caminho.encerrar();
    XCloseDisplay(leitor);
    std::printf(
        "injeção (mensagem -> X server) %d eventos: p50 %.3f ms, p95 %.3f ms, máx %.3f ms\n",
        eventos, percentil(amostras, 0.5), percentil(amostras, 0.95),
        *std::max_element(amostras.begin(), amostras.end()));
    return 0;
}
