#pragma once
// Retransmissions within a budget of what the video itself sends. On a lossy narrow link the
// viewer asks again and again for the packets it misses; answering every request sends more
// than the link can carry, which loses more packets, which brings more requests. The budget
// earns a quarter of every media byte sent, plus a small floor for a picture that hardly
// changes, and keeps at most a short burst in reserve; a retransmission beyond it is dropped
// (the viewer asks again, or asks for a key frame).
//
// Pure: the caller gives the instants, in nanoseconds of a monotonic clock.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace telvix::transport {

class OrcamentoRetransmissao {
  public:
    static constexpr std::uint64_t kPercentualMidia = 25;
    static constexpr std::uint64_t kPisoBytesPorSegundo = 4'000;
    static constexpr std::uint64_t kReservaMaximaBytes = 24'000;

    // A media packet of `bytes` went out.
    void midia(std::int64_t agora_ns, std::size_t bytes);
    // Whether a retransmission of `bytes` fits the budget now; it is spent when it does.
    bool retransmitir(std::int64_t agora_ns, std::size_t bytes);

    std::uint64_t reserva_bytes() const { return credito_ / 100; }

  private:
    void acumular(std::int64_t agora_ns);

    std::uint64_t credito_ = 0;  // hundredths of a byte
    std::optional<std::int64_t> ultimo_ns_;
};

}  // namespace telvix::transport
