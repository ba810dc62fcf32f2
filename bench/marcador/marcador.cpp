// telvix_bench_marcador [--x11|--wayland]: the marker window (marcador.hpp). Without an option,
// Wayland when the session is one (WAYLAND_DISPLAY set), X11 otherwise. Prints "pronto" once
// shown; then, for each line "X Y" read on stdin, moves the square there and prints
// "pintado CONFIRMADO_US APRESENTADO_US" (epoch microseconds; 0 when the display did not tell).
#include "marcador.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace telvix::bench {

std::int64_t agora_us() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return std::int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

}  // namespace telvix::bench

int main(int argc, char** argv) {
    using namespace telvix::bench;
    bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (argc > 1)
        wayland = std::strcmp(argv[1], "--wayland") == 0;
    std::string erro;
    auto m = wayland ? abrir_marcador_wayland(erro) : abrir_marcador_x11(erro);
    if (!m) {
        std::fprintf(stderr, "marcador: %s\n", erro.c_str());
        return 1;
    }
    std::printf("pronto\n");
    std::fflush(stdout);
    int x = 0, y = 0;
    while (std::scanf("%d %d", &x, &y) == 2) {
        const Pintura p = m->pintar(x, y);
        std::printf("pintado %lld %lld\n", static_cast<long long>(p.confirmado_us),
                    static_cast<long long>(p.apresentado_us));
        std::fflush(stdout);
    }
    return 0;
}
