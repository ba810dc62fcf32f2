#pragma once
// The video trace's view of an RTP packet: what is needed to follow one frame through the
// stack (payload type, marker, timestamp). SRTP leaves the header in the clear, so the same
// reading serves packets before and after encryption.
#include <cstdint>
#include <optional>
#include <span>

namespace telvix::transport {

struct CabecalhoRtp {
    std::uint8_t payload = 0;
    bool marcador = false;  // the last packet of a video frame
    std::uint16_t sequencia = 0;
    std::uint32_t timestamp = 0;
};

// The fixed header of an RTP packet; none for anything else that shares the transport (RTCP,
// DTLS, STUN) or for a packet shorter than the header.
std::optional<CabecalhoRtp> ler_cabecalho_rtp(std::span<const std::uint8_t> pacote);

// Follows the packets of one point of the stack and reports each frame once its last packet
// passed: when its first and its last packet went by, and how many packets it had. One
// instance per pad; not thread-safe (a pad's buffers come from one streaming thread).
class SeguidorQuadrosRtp {
  public:
    struct Quadro {
        CabecalhoRtp cabecalho;  // of the last packet
        std::int64_t primeiro_us = 0;
        std::int64_t ultimo_us = 0;
        std::uint32_t pacotes = 0;
    };
    // One packet seen at `agora_us`; the frame it completes, if it carries the marker.
    std::optional<Quadro> pacote(std::span<const std::uint8_t> dados, std::int64_t agora_us);

  private:
    std::optional<Quadro> aberto_;
};

}  // namespace telvix::transport
