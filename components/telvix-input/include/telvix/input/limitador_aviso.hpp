#pragma once
// Keeps a log line that outside input can trigger from flooding the log: at most one line per
// interval; the lines skipped meanwhile are counted and reported with the next one.
#include <chrono>
#include <cstdint>
#include <optional>

namespace telvix::input {

class LimitadorAviso {
  public:
    using Instante = std::chrono::steady_clock::time_point;
    explicit LimitadorAviso(std::chrono::steady_clock::duration intervalo)
        : intervalo_(intervalo) {}

    // When a line may be written at `agora`: how many were skipped since the last one.
    std::optional<std::uint64_t> permitir(Instante agora) {
        if (ultimo_ && agora - *ultimo_ < intervalo_) {
            ++suprimidos_;
            return std::nullopt;
        }
        ultimo_ = agora;
        const auto n = suprimidos_;
        suprimidos_ = 0;
        return n;
    }

  private:
    std::chrono::steady_clock::duration intervalo_;
    std::optional<Instante> ultimo_;
    std::uint64_t suprimidos_ = 0;
};

}  // namespace telvix::input
