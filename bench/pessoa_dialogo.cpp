// telvix_bench_pessoa: the person at the headless mutter desktop, for the benchmarks.
//   dialogo [SEGUNDOS]  waits (60 s by default) for the desktop's sharing dialog and shares every
//                       monitor with remote interaction on; exit 1 when none came.
//   clicar X Y          one click at (X, Y) of the first monitor.
#include "pessoa_mutter.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    auto pessoa = telvix::teste::PessoaMutter::abrir();
    if (!pessoa) {
        std::fprintf(stderr, "pessoa: as interfaces do mutter não responderam\n");
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "dialogo") == 0) {
        const int s = argc >= 3 ? std::atoi(argv[2]) : 60;
        return pessoa->responder_dialogo(true, true, std::chrono::seconds(s)) ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "clicar") == 0) {
        pessoa->clicar(std::atof(argv[2]), std::atof(argv[3]));
        std::this_thread::sleep_for(200ms);  // the click's events reach the desktop first
        return 0;
    }
    std::fprintf(stderr, "uso: telvix_bench_pessoa dialogo [SEGUNDOS] | clicar X Y\n");
    return 64;
}
