/*
 * Turns the text of an update manifest into a Manifesto and checks its Ed25519 signature with
 * OpenSSL. Reading and verifying are separate steps: ler_manifesto looks only at the shape of the
 * JSON, so what it returns is unverified until verificar_assinatura_manifesto succeeds on it. That
 * check decodes the key and the signature with the base64 decoder here and rebuilds the signed
 * bytes through texto_assinado, the one place that fixes their layout. No state is kept between
 * calls.
 */
#include "update/manifesto.hpp"

#include "update/json_estrito.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace telvix::app {

namespace {

constexpr std::string_view ALFABETO =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's position in the alphabet is its 6-bit value: 'A' gives 0, 'a' 26, '/' 63. '=' is
// not in it and gives -1, so the decoder must handle padding before calling this.
int valor_base64(char c) {
    auto p = ALFABETO.find(c);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// Deleters for unique_ptr, so that each early return of the verification frees the OpenSSL
// objects.
struct LiberarChave {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberarContexto {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

// Works on groups of four characters. Empty text decodes to an empty vector, not to nullopt, so
// callers that need a length check it themselves. "TWE=" gives n = 0x4D6100 and the bytes 4D 61;
// "TWF=" gives 0x4D6140, whose low byte is not zero, and is refused.
std::optional<std::vector<std::uint8_t>> decodificar_base64(std::string_view t) {
    if (t.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> saida;
    saida.reserve(t.size() / 4 * 3);
    for (std::size_t i = 0; i < t.size(); i += 4) {
        const bool ultimo = i + 4 == t.size();
        std::array<int, 4> v{};
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t[i + k];
            // Padding counts only in the last two places of the last group. Elsewhere '=' falls
            // through to valor_base64 and is refused, as in "T===".
            if (c == '=' && ultimo && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return std::nullopt;  // data after padding
            v[k] = valor_base64(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        const std::uint32_t n =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        // The bits that padding leaves over must be zero, or two texts would give one value.
        if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0))
            return std::nullopt;
        saida.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2)
            saida.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            saida.push_back(static_cast<std::uint8_t>(n));
    }
    return saida;
}

// Missing bytes of the last group stay zero in n, which leaves the spare bits zero as
// decodificar_base64 demands. The single byte 4D gives n = 0x4D0000 and "TQ==".
std::string codificar_base64(const std::vector<std::uint8_t>& b) {
    std::string s;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        std::uint32_t n = static_cast<std::uint32_t>(b[i]) << 16;
        if (i + 1 < b.size())
            n |= static_cast<std::uint32_t>(b[i + 1]) << 8;
        if (i + 2 < b.size())
            n |= b[i + 2];
        s += ALFABETO[(n >> 18) & 63];
        s += ALFABETO[(n >> 12) & 63];
        s += i + 1 < b.size() ? ALFABETO[(n >> 6) & 63] : '=';
        s += i + 2 < b.size() ? ALFABETO[n & 63] : '=';
    }
    return s;
}

Resultado<Manifesto> ler_manifesto(std::string_view texto) {
    auto lido = ler_json_estrito(texto);
    if (!lido)
        return std::unexpected(lido.error());
    const auto& j = *lido;
    Manifesto m;
    // campos and nomes run in parallel: index i pairs a member with its key, and is also its
    // position in the list form.
    std::array<std::string*, 4> campos{&m.versao, &m.url, &m.sha256, &m.assinatura};
    constexpr std::array<const char*, 4> nomes{"versao", "url", "sha256", "assinatura"};
    if (j.is_array()) {
        // A list has no keys to tell an extra entry by, so its length must be exact; the object
        // form ignores keys it does not know.
        if (j.size() != 4)
            return falha("o manifesto em lista precisa de exatamente 4 textos");
        for (std::size_t i = 0; i < 4; ++i) {
            if (!j[i].is_string())
                return falha(std::string("campo `") + nomes[i] + "` não é texto");
            *campos[i] = j[i].get<std::string>();
        }
        return m;
    }
    if (!j.is_object())
        return falha("o manifesto não é um objeto JSON");
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = j.find(nomes[i]);
        if (it == j.end())
            return falha(std::string("campo `") + nomes[i] + "` ausente");
        if (!it->is_string())
            return falha(std::string("campo `") + nomes[i] + "` não é texto");
        *campos[i] = it->get<std::string>();
    }
    return m;
}

// The signature covers exactly these bytes, so a change to the prefix, the order or a line break
// makes existing signatures fail. `assinatura` is left out because it is computed from this text.
std::string texto_assinado(const Manifesto& m) {
    return "telvix-update-v1\n" + m.versao + "\n" + m.url + "\n" + m.sha256 + "\n";
}

Resultado<void> verificar_assinatura_manifesto(const Manifesto& m, std::string_view chave_publica) {
    auto chave = decodificar_base64(chave_publica);
    // The raw sizes of Ed25519: 32 bytes for a public key, 64 for a signature.
    if (!chave || chave->size() != 32)
        return falha(std::string(TEXTO_CHAVE_INVALIDA));
    auto assinatura = decodificar_base64(m.assinatura);
    if (!assinatura || assinatura->size() != 64)
        return falha(std::string(TEXTO_ASSINATURA_INVALIDA));
    std::unique_ptr<EVP_PKEY, LiberarChave> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, chave->data(), chave->size()));
    if (!pkey)
        return falha(std::string(TEXTO_CHAVE_INVALIDA));
    std::unique_ptr<EVP_MD_CTX, LiberarContexto> ctx(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 hashes internally; OpenSSL offers it only
    // through the one-shot EVP_DigestVerify, not through update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return falha(std::string(TEXTO_CHAVE_INVALIDA));
    const auto texto = texto_assinado(m);
    // Ed25519 as RFC 8032 verifies it: the scalar must be below the group order and the
    // recomputed commitment must match byte for byte.
    const int r =
        EVP_DigestVerify(ctx.get(), assinatura->data(), assinatura->size(),
                         reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
    // Only 1 means a match. Zero and negative results both end as the "not signed" error.
    if (r != 1)
        return falha(std::string(TEXTO_NAO_ASSINADO));
    return {};
}

}  // namespace telvix::app
