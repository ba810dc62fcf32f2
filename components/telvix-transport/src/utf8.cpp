/*
 * Checks a byte sequence in one pass: each lead byte sets how many continuation bytes follow and
 * the smallest code point that length may carry, and the first violation ends the check. Empty
 * input is valid.
 */
#include "utf8.hpp"

namespace telvix::transport {

bool utf8_valido(std::span<const std::uint8_t> d) {
    std::size_t i = 0;
    const std::size_t n = d.size();
    while (i < n) {
        const std::uint8_t c = d[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t minimo;
        std::uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            minimo = 0x80;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            minimo = 0x800;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            minimo = 0x10000;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Keeps d[i + k] in range: a three-byte lead with two bytes left gives 2 <= 2 and fails.
        if (n - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t cc = d[i + k];
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // C0 80 decodes to 0, below 0x80, and ED A0 80 to 0xD800, a surrogate.
        if (cp < minimo || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace telvix::transport
