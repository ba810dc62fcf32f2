/*
 * Trims Unicode white space from both ends of a UTF-8 view without copying. The forward pass
 * measures each character by its lead byte, decodes it and tests it; the backward pass steps over
 * continuation bytes to find the lead byte first. The result points into the caller's text, which
 * must outlive it.
 */
#include "lib/texto_espacos.hpp"

#include <cstdint>

namespace telvix::app {

namespace {

bool espaco(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

std::uint8_t byte(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

// Length of the UTF-8 sequence that starts with `b` (1 for a stray byte).
std::size_t comprimento(std::uint8_t b) {
    if (b >= 0xf0)
        return 4;
    if (b >= 0xe0)
        return 3;
    if (b >= 0xc0)
        return 2;
    return 1;
}

char32_t decodificar(std::string_view s, std::size_t i, std::size_t n) {
    if (n == 1)
        return byte(s, i);
    // The mask keeps the lead byte's payload bits: for n = 3 it is 0x0f, so the bytes E2 80 83
    // decode to 0x2003, a blank.
    char32_t c = byte(s, i) & (0xff >> (n + 1));
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (byte(s, i + k) & 0x3f);
    return c;
}

}  // namespace

std::string_view aparar_espacos(std::string_view texto) {
    // From the front: whole characters.
    std::size_t ini = 0;
    while (ini < texto.size()) {
        std::size_t n = comprimento(byte(texto, ini));
        // The length test must come first, so that a sequence cut off by the end of the text is
        // never decoded.
        if (ini + n > texto.size() || !espaco(decodificar(texto, ini, n)))
            break;
        ini += n;
    }
    // From the back: find where the last character starts.
    std::size_t fim = texto.size();
    while (fim > ini) {
        std::size_t inicio_char = fim - 1;
        while (inicio_char > ini && (byte(texto, inicio_char) & 0xc0) == 0x80)
            --inicio_char;
        std::size_t n = fim - inicio_char;
        if (n != comprimento(byte(texto, inicio_char)) ||
            !espaco(decodificar(texto, inicio_char, n)))
            break;
        fim = inicio_char;
    }
    return texto.substr(ini, fim - ini);
}

}  // namespace telvix::app
