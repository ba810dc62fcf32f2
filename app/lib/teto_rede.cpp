#include "lib/teto_rede.hpp"

#include "lib/identificadores.hpp"
#include "lib/pastas_dados.hpp"
#include "lib/texto_espacos.hpp"

#include <telvix/plataforma/gravacao_arquivo.hpp>

#include <limits>
#include <string>
#include <string_view>

namespace telvix::app {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t VALIDADE_SEGUNDOS = 86400;

// Seconds since the Unix epoch; none when the clock reads earlier.
std::optional<std::uint64_t> segundos_unix(const Relogio& relogio) {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(relogio.agora_sistema().time_since_epoch())
            .count();
    if (s < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(s);
}

// An unsigned decimal number: at most one leading "+", then digits only (leading zeros
// allowed), no larger than `maximo`.
std::optional<std::uint64_t> numero(std::string_view s, std::uint64_t maximo) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (maximo - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

void gravar_teto_rede(std::uint8_t nivel, const Relogio& relogio) {
    auto arquivo = caminho_teto_rede();
    auto pasta = arquivo.parent_path();
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec)
        return;
    auto texto = std::to_string(nivel) + ";" + std::to_string(segundos_unix(relogio).value_or(0));
    // Several host sessions may store at about the same time: each one writes a temporary file
    // of its own, and the last rename wins.
    auto temporario = plataforma::gravar_temporario_unico(pasta, "rede-teto.", ".tmp", texto);
    if (!temporario)
        return;
    fs::rename(*temporario, arquivo, ec);
    if (ec)
        fs::remove(*temporario, ec);
}

std::optional<std::uint8_t> ler_teto_rede(const Relogio& relogio) {
    auto texto = ler_texto_pequeno(caminho_teto_rede());
    if (!texto)
        return std::nullopt;
    auto linha = aparar_espacos(*texto);
    auto sep = linha.find(';');
    if (sep == std::string_view::npos)
        return std::nullopt;
    auto nivel = numero(linha.substr(0, sep), std::numeric_limits<std::uint8_t>::max());
    auto gravado = numero(linha.substr(sep + 1), std::numeric_limits<std::uint64_t>::max());
    if (!nivel || !gravado)
        return std::nullopt;
    if (auto agora = segundos_unix(relogio)) {
        if (*gravado > *agora || *agora - *gravado > VALIDADE_SEGUNDOS)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(*nivel);
}

}  // namespace telvix::app
