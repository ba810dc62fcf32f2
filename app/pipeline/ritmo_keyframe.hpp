#pragma once
// Key frames no faster than the link carries them. A key frame is the largest thing the
// encoder makes; on a narrow link a new one asked for before the last could arrive only adds
// to the queue that keeps both from arriving. After a key frame of B bytes the next waits until
// the link, at the bitrate in force, had time to carry it twice over (half the link is left to
// the frames in between and to repairs), and never longer than kEsperaMaxima.
//
// Pure: the caller gives the instants and the bitrate.
#include "pipeline/pacote_video.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace telvix::pipeline {

class RitmoKeyframe {
  public:
    static constexpr Duracao kEsperaMaxima = std::chrono::seconds(4);

    // A key frame of `bytes` left the encoder at `quando`.
    void registrar(Instante quando, std::uint32_t bytes) {
        ultimo_ = quando;
        bytes_ = bytes;
    }

    // How long after the last key frame the next may come, at `bitrate_bps`.
    Duracao intervalo(std::uint32_t bitrate_bps) const;

    // Whether a key frame may be made at `agora`.
    bool livre(Instante agora, std::uint32_t bitrate_bps) const {
        return !ultimo_ || agora < *ultimo_ || agora - *ultimo_ >= intervalo(bitrate_bps);
    }

  private:
    std::optional<Instante> ultimo_;
    std::uint32_t bytes_ = 0;
};

}  // namespace telvix::pipeline
