/*
 * Reads the fixed 12-byte RTP header and groups successive packets into frames by timestamp and
 * payload type, handing a frame out when the marker arrives.
 */
#include "rastro_rtp.hpp"

#include <utility>

namespace telvix::transport {

std::optional<CabecalhoRtp> ler_cabecalho_rtp(std::span<const std::uint8_t> p) {
    if (p.size() < 12 || (p[0] >> 6) != 2)
        return std::nullopt;
    const std::uint8_t tipo = p[1] & 0x7f;
    // RTCP multiplexed on the same port: packet types 192..223 read as payload types 64..95.
    if (tipo >= 64 && tipo <= 95)
        return std::nullopt;
    CabecalhoRtp c;
    c.payload = tipo;
    c.marcador = (p[1] & 0x80) != 0;
    c.sequencia = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    // Widening first keeps the shift by 24 out of signed int, where a high byte would overflow.
    c.timestamp = (std::uint32_t(p[4]) << 24) | (std::uint32_t(p[5]) << 16) |
                  (std::uint32_t(p[6]) << 8) | std::uint32_t(p[7]);
    return c;
}

std::optional<SeguidorQuadrosRtp::Quadro> SeguidorQuadrosRtp::pacote(
    std::span<const std::uint8_t> dados, std::int64_t agora_us) {
    const auto c = ler_cabecalho_rtp(dados);
    if (!c)
        return std::nullopt;
    // A change of timestamp or payload type drops an open frame whose marker was never seen,
    // without reporting it.
    if (!aberto_ || aberto_->cabecalho.timestamp != c->timestamp ||
        aberto_->cabecalho.payload != c->payload)
        aberto_ = Quadro{*c, agora_us, agora_us, 0};
    aberto_->cabecalho = *c;
    aberto_->ultimo_us = agora_us;
    ++aberto_->pacotes;
    if (!c->marcador)
        return std::nullopt;
    // Returns the frame and leaves aberto_ empty for the next packet.
    return std::exchange(aberto_, std::nullopt);
}

}  // namespace telvix::transport
