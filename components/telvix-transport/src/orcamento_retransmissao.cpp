/*
 * Keeps a token bucket in hundredths of a byte, so that percentages stay in whole numbers. Media
 * and elapsed time fill it up to kMaximo; a retransmission either pays its full cost or is refused
 * at no charge.
 */
#include "orcamento_retransmissao.hpp"

#include <algorithm>

namespace telvix::transport {

namespace {
constexpr std::uint64_t kMaximo = OrcamentoRetransmissao::kReservaMaximaBytes * 100;
}

void OrcamentoRetransmissao::acumular(std::int64_t agora_ns) {
    // The first call only records the instant, and a clock reading that goes backwards earns
    // nothing.
    if (ultimo_ns_ && agora_ns > *ultimo_ns_) {
        // at most a second of floor at a time: the reserve caps it anyway
        const auto dt = static_cast<std::uint64_t>(
            std::min<std::int64_t>(agora_ns - *ultimo_ns_, 1'000'000'000));
        credito_ = std::min(credito_ + kPisoBytesPorSegundo * 100 * dt / 1'000'000'000, kMaximo);
    }
    if (!ultimo_ns_ || agora_ns > *ultimo_ns_)
        ultimo_ns_ = agora_ns;
}

void OrcamentoRetransmissao::midia(std::int64_t agora_ns, std::size_t bytes) {
    acumular(agora_ns);
    // A 1200-byte packet earns 30,000 hundredths, or 300 bytes, so four of them pay for one
    // retransmission of that size.
    credito_ = std::min(credito_ + std::uint64_t{bytes} * kPercentualMidia, kMaximo);
}

bool OrcamentoRetransmissao::retransmitir(std::int64_t agora_ns, std::size_t bytes) {
    acumular(agora_ns);
    const std::uint64_t custo = std::uint64_t{bytes} * 100;
    if (credito_ < custo)
        return false;
    credito_ -= custo;
    return true;
}

}  // namespace telvix::transport
