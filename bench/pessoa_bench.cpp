// telvix_bench_pessoa: the person at the headless mutter desktop, for the benchmarks.
//   dialogo [SEGUNDOS]         waits (60 s by default) for the desktop's sharing dialog and
//                              shares every monitor with remote interaction on; exit 1 when none
//                              came.
//   cronometrar MARCADOR N     the desktop's own part of the latency: starts the marker window
//                              (bench/marcador), moves its square N times and times each move
//                              from the compositor having the picture (and from it putting it on
//                              the monitor) to the first picture of mutter's screen cast that
//                              shows it, read through PipeWire with no program in between.
//                              Also counts the pictures the desktop sent for each move (up to
//                              150 ms after the one that showed it). Prints one JSON line:
//                              {"confirmado":[ms...],"apresentado":[ms...],"quadros":[n...]}.
#include "pessoa_mutter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The marker window as a child process, spoken to through its stdin and stdout.
class Marcador {
  public:
    explicit Marcador(const char* programa) {
        int entrada[2], saida[2];
        if (pipe2(entrada, O_CLOEXEC) != 0 || pipe2(saida, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(entrada[0], 0);
            dup2(saida[1], 1);
            execl(programa, programa, "--wayland", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(entrada[0]);
        close(saida[1]);
        escrita_ = fdopen(entrada[1], "w");
        leitura_ = fdopen(saida[0], "r");
    }
    ~Marcador() {
        if (escrita_)
            std::fclose(escrita_);
        if (leitura_)
            std::fclose(leitura_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool pronto() {
        char l[64];
        return leitura_ && std::fgets(l, sizeof l, leitura_) && std::strncmp(l, "pronto", 6) == 0;
    }
    // Moves the square; the instants (epoch µs) the compositor had it and showed it (0: not told).
    bool pintar(int x, int y, long long& confirmado, long long& apresentado) {
        std::fprintf(escrita_, "%d %d\n", x, y);
        std::fflush(escrita_);
        return std::fscanf(leitura_, " pintado %lld %lld", &confirmado, &apresentado) == 2;
    }

  private:
    pid_t pid_ = -1;
    FILE* escrita_ = nullptr;
    FILE* leitura_ = nullptr;
};

bool vermelho(std::uint32_t p) {
    return (p >> 16 & 0xff) > 180 && (p >> 8 & 0xff) < 80 && (p & 0xff) < 80;
}

int cronometrar(telvix::teste::PessoaMutter& pessoa, const char* programa, int n) {
    Marcador m(programa);
    if (!m.pronto()) {
        std::fprintf(stderr, "pessoa: o marcador não abriu\n");
        return 1;
    }
    const int lugares[2][2] = {{100, 300}, {900, 300}};
    std::vector<double> confirmados, apresentados, quadros;
    for (int i = 0; i < n; ++i) {
        const auto [x, y] = lugares[(i + 1) % 2];
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + std::rand() % 100));
        while (pessoa.proxima(1ms)) {
        }  // pictures from before the move
        long long c = 0, a = 0;
        if (!m.pintar(x, y, c, a)) {
            std::fprintf(stderr, "pessoa: o marcador não respondeu\n");
            return 1;
        }
        std::optional<telvix::teste::Foto> f;
        int recebidas = 0;
        const auto prazo = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < prazo) {
            f = pessoa.proxima(500ms);
            recebidas += f.has_value();
            if (f && f->largura > std::uint32_t(x + 50) && f->altura > std::uint32_t(y + 50) &&
                vermelho(f->pixel(x + 50, y + 50)))
                break;
            f.reset();
        }
        if (!f) {
            std::fprintf(stderr, "pessoa: a mudança %d não veio pelo screen cast\n", i);
            return 1;
        }
        const long long visto =
            std::chrono::duration_cast<std::chrono::microseconds>(f->chegada.time_since_epoch())
                .count();
        const auto fim = std::chrono::steady_clock::now() + 150ms;
        while (std::chrono::steady_clock::now() < fim)
            recebidas += pessoa
                             .proxima(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          fim - std::chrono::steady_clock::now()) +
                                      1ms)
                             .has_value();
        quadros.push_back(recebidas);
        confirmados.push_back((visto - c) / 1000.0);
        if (a)
            apresentados.push_back((visto - a) / 1000.0);
    }
    auto lista = [](const std::vector<double>& v) {
        std::string s = "[";
        for (std::size_t i = 0; i < v.size(); ++i)
            s += (i ? "," : "") + std::to_string(v[i]);
        return s + "]";
    };
    std::printf("{\"confirmado\":%s,\"apresentado\":%s,\"quadros\":%s}\n",
                lista(confirmados).c_str(), lista(apresentados).c_str(), lista(quadros).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto pessoa = telvix::teste::PessoaMutter::abrir();
    if (!pessoa) {
        std::fprintf(stderr, "pessoa: as interfaces do mutter não responderam\n");
        return 2;
    }
    if (argc >= 2 && std::strcmp(argv[1], "dialogo") == 0) {
        const int s = argc >= 3 ? std::atoi(argv[2]) : 60;
        return pessoa->responder_dialogo(true, true, std::chrono::seconds(s)) ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "cronometrar") == 0)
        return cronometrar(*pessoa, argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "uso: telvix_bench_pessoa dialogo [SEGUNDOS] | cronometrar MARCADOR N\n");
    return 64;
}
