/*
 * Steps through the packets of a compound RTCP buffer by their length fields to count loss
 * indications, then turns each into a key-frame request from a task fed by a queue.
 */
#include "rtcp.hpp"

namespace telvix::transport {

namespace {
constexpr std::uint8_t PT_PSFB = 206;
constexpr std::uint8_t FMT_PLI = 1;
}  // namespace

std::size_t contar_pli(std::span<const std::uint8_t> composto) {
    std::size_t n = 0;
    std::size_t pos = 0;
    // pos never passes the size, because each length is checked before the step, so the
    // subtraction cannot wrap.
    while (composto.size() - pos >= 4) {
        const std::uint8_t b0 = composto[pos];
        if ((b0 >> 6) != 2)
            break;  // version 2 only
        const std::uint8_t pt = composto[pos + 1];
        const std::size_t palavras = (std::size_t(composto[pos + 2]) << 8) | composto[pos + 3];
        // The length field counts 32-bit words minus one: a value of 2 means 12 bytes.
        const std::size_t tamanho = (palavras + 1) * 4;
        if (tamanho > composto.size() - pos)
            break;
        if (pt == PT_PSFB && (b0 & 0x1f) == FMT_PLI)
            ++n;
        pos += tamanho;
    }
    return n;
}

asio::awaitable<void> drenar_rtcp(Receptor<std::vector<std::uint8_t>> rtcp,
                                  std::shared_ptr<const std::function<void()>> pedir_keyframe) {
    for (;;) {
        auto lote = co_await rtcp.recv();
        if (!lote)
            co_return;
        for (std::size_t i = contar_pli(*lote); i > 0; --i)
            (*pedir_keyframe)();
    }
}

}  // namespace telvix::transport
