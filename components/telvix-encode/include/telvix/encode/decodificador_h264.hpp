#pragma once
// Reading back what the encoders produce: an H.264 decoder and a NAL unit lister. Used to
// verify streams (tests, benchmarks), not on the capture path.
#include <telvix/encode/erro_encoder.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace telvix::encode {

// One decoded picture, planar 4:2:0 (Y, then Cb and Cr at half size in each direction).
struct QuadroDecodificado {
    std::uint32_t largura = 0;
    std::uint32_t altura = 0;
    std::vector<std::uint8_t> y, cb, cr;
};

class DecodificadorH264 {
  public:
    static ResultadoEncoder<DecodificadorH264> criar();
    DecodificadorH264(DecodificadorH264&&) noexcept;
    DecodificadorH264& operator=(DecodificadorH264&&) noexcept;
    ~DecodificadorH264();

    // Decodes one Annex B access unit; gives the pictures that became ready.
    ResultadoEncoder<std::vector<QuadroDecodificado>> decodificar(
        std::span<const std::uint8_t> unidade);

  private:
    struct Estado;
    explicit DecodificadorH264(std::unique_ptr<Estado> e);
    std::unique_ptr<Estado> estado_;
};

// nal_unit_type of every NAL unit of an Annex B buffer, in order (5 IDR, 7 SPS, 8 PPS, ...).
std::vector<int> tipos_nal_h264(std::span<const std::uint8_t> annex_b);

// Peak signal-to-noise ratio in dB of two equally sized 8-bit planes; infinity when equal.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace telvix::encode
