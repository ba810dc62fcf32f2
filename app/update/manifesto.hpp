#pragma once
// The update manifest "latest.json": the newest release, its installer's address and digest,
// and the Ed25519 signature over them.
#include <telvix/core/erro.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

struct Manifesto {
    std::string versao;
    std::string url;
    std::string sha256;
    std::string assinatura;  // standard base64 of 64 bytes
    friend bool operator==(const Manifesto&, const Manifesto&) = default;
};

inline constexpr std::string_view TEXTO_CHAVE_INVALIDA = "chave pública de atualização inválida";
inline constexpr std::string_view TEXTO_ASSINATURA_INVALIDA = "assinatura do manifesto inválida";
inline constexpr std::string_view TEXTO_NAO_ASSINADO =
    "manifesto de atualização não foi assinado pela Orbalin";

// The object with the four text keys (others ignored, none repeated) or the array of the four
// texts in declaration order. The error is the reader's own text.
Resultado<Manifesto> ler_manifesto(std::string_view texto);

// "telvix-update-v1\n" followed by versao, url and sha256, each on its own line.
std::string texto_assinado(const Manifesto& m);

// Standard base64 with canonical padding and no stray bits; none otherwise.
std::optional<std::vector<std::uint8_t>> decodificar_base64(std::string_view texto);
std::string codificar_base64(const std::vector<std::uint8_t>& bytes);

// Checks `assinatura` against `chave_publica` (32 bytes in base64). Errors: the three texts
// above, in the order key, signature, verification.
Resultado<void> verificar_assinatura_manifesto(const Manifesto& m, std::string_view chave_publica);

}  // namespace telvix::app
