#include "pipeline/ritmo_keyframe.hpp"

#include <algorithm>

namespace telvix::pipeline {

Duracao RitmoKeyframe::intervalo(std::uint32_t bitrate_bps) const {
    if (bitrate_bps == 0)
        return kEsperaMaxima;
    // twice the time of B bytes at the bitrate, in microseconds
    const std::uint64_t us = std::uint64_t{bytes_} * 8 * 2 * 1'000'000 / bitrate_bps;
    const auto maximo = std::chrono::duration_cast<std::chrono::microseconds>(kEsperaMaxima);
    const auto d = std::chrono::microseconds(
        std::min<std::uint64_t>(us, static_cast<std::uint64_t>(maximo.count())));
    return std::chrono::duration_cast<Duracao>(d);
}

}  // namespace telvix::pipeline
