#pragma once
// The hardware encoder over a video device. The device layer answers whether the device
// encodes H.264 at all and opens encoding streams of a fixed configuration; the encoder on top
// keeps one stream running across bitrate changes.
#include <telvix/encode/encoder.hpp>

#include <memory>

namespace telvix::encode {

class DispositivoH264 {
  public:
    virtual ~DispositivoH264() = default;

    // Whether the device has an H.264 encoding entry point. Asked before any stream is opened.
    virtual bool codifica_h264() const = 0;

    // Opens one encoding stream for `config`; it starts with an IDR. The stream's own
    // controle_dinamico() tells whether it takes a new bitrate while running; when it does not,
    // a bitrate change opens a new stream at the new rate.
    virtual ResultadoEncoder<std::unique_ptr<Encoder>> abrir_fluxo(const ConfigEncoder& config) = 0;
};

// The hardware encoder on `dispositivo`:
//  - NenhumEncoder, without opening anything, when the device has no H.264 encoding entry point;
//  - a bitrate change is made in place when the running stream takes it (no new key frame);
//    otherwise a stream at the new rate is opened and replaces the running one only once it is
//    open, so a failed change leaves the encoder as it was and still encoding.
ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_hardware_em(
    std::unique_ptr<DispositivoH264> dispositivo, const ConfigEncoder& config);

}  // namespace telvix::encode
