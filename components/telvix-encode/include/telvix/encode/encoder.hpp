#pragma once
// H.264 encoders: Baseline profile, constant bitrate, no B-frames, no lookahead, Annex B with
// SPS and PPS before every key frame (each key frame is an IDR), live bitrate changes and
// forced key frames. Input is packed NV12 in memory (see nv12_cpu.hpp).
//
// An encoder is used by one thread at a time. Encoded access units collect in a queue that the
// caller empties with tirar_pacote, oldest first.
#include <telvix/encode/erro_encoder.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvix::encode {

struct ConfigEncoder {
    std::uint32_t largura = 0;  // even
    std::uint32_t altura = 0;   // even
    std::uint32_t bitrate_bps = 0;
    std::uint32_t fps = 30;
    friend bool operator==(const ConfigEncoder&, const ConfigEncoder&) = default;
};

// One encoded access unit.
struct PacoteH264 {
    std::vector<std::uint8_t> dados;  // Annex B, exactly as the encoder produced it
    std::int64_t tempo = 0;           // sample time of the input, in 100-ns units
    bool chave = false;               // an IDR access unit (with SPS and PPS in front)
};

class Encoder {
  public:
    virtual ~Encoder() = default;

    // Name reported in the pipeline's status and telemetry.
    virtual const std::string& nome() const = 0;
    virtual bool hardware() const = 0;
    // Whether set_bitrate works while the encoder runs.
    virtual bool controle_dinamico() const = 0;
    virtual const ConfigEncoder& config() const = 0;

    // Changes the mean bitrate from the next frame on.
    virtual ResultadoEncoder<void> set_bitrate(std::uint32_t bps) = 0;
    // Plans the rate control for a new frame rate from the next frame on, without a key frame.
    // False when this encoder cannot: it must be built again for the new rate.
    virtual ResultadoEncoder<bool> mudar_fps(std::uint32_t fps) {
        (void)fps;
        return false;
    }
    // Makes the next encoded frame an IDR.
    virtual ResultadoEncoder<void> force_keyframe() = 0;
    // Feeds one packed NV12 frame of the configured size (largura x altura x 3 / 2 bytes) with
    // its sample time and duration in 100-ns units; what comes out joins the pending queue.
    virtual ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                          std::int64_t tempo,
                                                          std::int64_t duracao) = 0;
    // Ends the stream and moves what is left into the pending queue, giving up after `limite`.
    virtual ResultadoEncoder<void> drenar(std::chrono::milliseconds limite) = 0;

    std::optional<PacoteH264> tirar_pacote() {
        if (pendentes_.empty())
            return std::nullopt;
        PacoteH264 p = std::move(pendentes_.front());
        pendentes_.pop_front();
        return p;
    }
    std::size_t pendentes() const { return pendentes_.size(); }

  protected:
    std::deque<PacoteH264> pendentes_;
};

// The machine's hardware encoder. NenhumEncoder when it has none that works.
ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_hardware(const ConfigEncoder& config);
// The software encoder.
ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_software(const ConfigEncoder& config);

}  // namespace telvix::encode
