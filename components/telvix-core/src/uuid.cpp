/*
 * Converts a 16-byte identifier to text and back. Writing gives the lower-case hyphenated form;
 * reading chooses among four forms by length alone, removes any wrapping and leaves the digits to
 * one shared reader. What is written here reads back to the same bytes. Error positions start at 1
 * and refer to the whole text passed in.
 */
#include <telvix/core/uuid.hpp>

#include <fmt/format.h>
#include <array>

namespace telvix {

namespace {

int valor_hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Bytes outside printable ASCII are shown in hexadecimal, so the error text never carries a lone
// piece of a multi-byte character.
std::string descrever_caractere(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
        return fmt::format("`{}`", c);
    }
    return fmt::format("byte 0x{:02x}", u);
}

// Reads 32 hexadecimal digits, with hyphens at the four group borders when `hifenizado`.
std::expected<Uuid, std::string> ler_digitos(std::string_view s, std::size_t deslocamento,
                                             bool hifenizado) {
    // Positions within the 36-character form, whose groups have 8, 4, 4, 4 and 12 digits.
    static constexpr std::array<std::size_t, 4> posicoes_hifen = {8, 13, 18, 23};
    Uuid id{};
    std::size_t nibble = 0;
    // The length is not checked here: the caller must pass exactly 32 characters, or 36 with
    // hyphens, or the index into id.data would not match its 16 bytes.
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool lugar_de_hifen = false;
        if (hifenizado) {
            for (auto p : posicoes_hifen) {
                lugar_de_hifen = lugar_de_hifen || p == i;
            }
        }
        if (lugar_de_hifen) {
            if (c != '-') {
                return std::unexpected(
                    fmt::format("invalid group separator: expected `-`, found {} at {}",
                                descrever_caractere(c), i + deslocamento + 1));
            }
            continue;
        }
        int v = valor_hex(c);
        if (v < 0) {
            return std::unexpected(
                fmt::format("invalid character: expected [0-9a-fA-F-], found {} at {}",
                            descrever_caractere(c), i + deslocamento + 1));
        }
        auto& byte = id.data[nibble / 2];
        // The high half comes first and overwrites the byte, the low half is merged in: "a7" gives
        // 0xa0, then 0xa7.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : (byte | v));
        ++nibble;
    }
    return id;
}

// Only `s` is folded to lower case, so `prefixo` must already be lower case.
bool prefixo_sem_caixa(std::string_view s, std::string_view prefixo) {
    if (s.size() < prefixo.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefixo.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefixo[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string texto_uuid(const Uuid& id) {
    static constexpr char digitos[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens go before these bytes, which puts them at text positions 8, 13, 18 and 23, where
        // the reader expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            s.push_back('-');
        }
        s.push_back(digitos[id.data[i] >> 4]);
        s.push_back(digitos[id.data[i] & 0x0f]);
    }
    return s;
}

std::expected<Uuid, std::string> ler_uuid(std::string_view s) {
    switch (s.size()) {
        case 32:
            return ler_digitos(s, 0, false);
        case 36:
            return ler_digitos(s, 0, true);
        case 38:
            if (s.front() != '{' || s.back() != '}') {
                return std::unexpected(std::string(
                    "invalid braced form: expected `{` and `}` around the hyphenated form"));
            }
            // The offset of 1 accounts for the brace: a bad first digit is reported at 2, its
            // place in the full text.
            return ler_digitos(s.substr(1, 36), 1, true);
        case 45:
            if (!prefixo_sem_caixa(s, "urn:uuid:")) {
                return std::unexpected(
                    std::string("invalid URN form: expected prefix `urn:uuid:`"));
            }
            // The prefix takes 9 of the 45 characters and leaves the 36 of the hyphenated form.
            return ler_digitos(s.substr(9), 9, true);
        default:
            return std::unexpected(fmt::format(
                "invalid length: expected 32, 36, 38 or 45 characters, found {}", s.size()));
    }
}

}  // namespace telvix
