/*
 * Checks, repairs and shortens UTF-8 text. Validation and replacement share one helper that
 * measures the character at a position, and both advance by its result. The cut looks only at byte
 * patterns, so it keeps characters whole only in text that is already valid.
 */
#include <telvix/core/utf8.hpp>

#include <cstdint>

namespace telvix {

namespace {

// Length of the well-formed character that starts at `i`, or 0 when none starts there.
std::size_t comprimento_caractere(std::string_view s, std::size_t i) {
    const std::size_t n = s.size();
    auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) {
        return 1;
    }
    std::size_t extra = 0;
    std::uint32_t minimo = 0;
    std::uint32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        minimo = 0x80;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        minimo = 0x800;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        minimo = 0x10000;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // The lead byte is counted in n - i, so a full character needs at least extra + 1 bytes here.
    if (n - i <= extra) {
        return 0;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        auto c = static_cast<std::uint8_t>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. The pair C0 80, for
    // example, decodes to 0, below the minimum of 0x80.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

}  // namespace

bool utf8_valido(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = comprimento_caractere(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string utf8_substituindo_invalidos(std::string_view s) {
    std::string saida;
    saida.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = comprimento_caractere(s, i);
        if (n == 0) {
            // Writes U+FFFD and moves on by a single byte, so a text ending in the cut-off pair E2
            // 82 gets two of them.
            saida += "\xEF\xBF\xBD";
            ++i;
        } else {
            saida.append(s.substr(i, n));
            i += n;
        }
    }
    return saida;
}

// Gives a length of at most `limite` that splits no character: for the bytes C3 A9 and a limit of
// 1, the result is 0.
std::size_t corte_utf8(std::string_view s, std::size_t limite) {
    if (s.size() <= limite) {
        return s.size();
    }
    std::size_t corte = limite;
    // Step back over continuation bytes to the start of the character that straddles the cut.
    while (corte > 0 && (static_cast<std::uint8_t>(s[corte]) & 0xC0) == 0x80) {
        --corte;
    }
    return corte;
}

}  // namespace telvix
