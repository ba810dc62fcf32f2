#pragma once
// What this process holds right now, for tests that run something many times and check that
// nothing piles up: open descriptors, threads and resident memory, read from /proc.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace telvix::teste {

struct RecursosProcesso {
    std::size_t descritores = 0;
    std::size_t threads = 0;
    std::size_t rss_kib = 0;
};

inline std::size_t contar_entradas(const char* pasta) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta))
        ++n;
    return n;
}

inline RecursosProcesso medir_recursos() {
    RecursosProcesso r;
    r.descritores = contar_entradas("/proc/self/fd");
    r.threads = contar_entradas("/proc/self/task");
    std::ifstream status("/proc/self/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind("VmRSS:", 0) == 0)
            r.rss_kib = std::stoul(linha.substr(6));
    return r;
}

inline std::string descrever(const RecursosProcesso& r) {
    std::ostringstream s;
    s << r.descritores << " descritores, " << r.threads << " threads, " << r.rss_kib / 1024
      << " MiB residentes";
    return s.str();
}

// True when `agora` is within the given room above `antes` on every count.
struct FolgaRecursos {
    std::size_t descritores = 0;
    std::size_t threads = 0;
    std::size_t rss_kib = 0;
};
inline bool dentro_da_folga(const RecursosProcesso& antes, const RecursosProcesso& agora,
                            const FolgaRecursos& folga) {
    return agora.descritores <= antes.descritores + folga.descritores &&
           agora.threads <= antes.threads + folga.threads &&
           agora.rss_kib <= antes.rss_kib + folga.rss_kib;
}

}  // namespace telvix::teste
