#pragma once
// Where updates come from and how they are checked: the update host, the publisher's
// verification key and the limits of the two requests.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvix::app {

// Defaults of the settings TELVIX_UPDATE_HOST and TELVIX_UPDATE_CHAVE.
inline constexpr std::string_view HOST_ATUALIZACAO_PADRAO = "atualizacoes.telvix.com.br";
inline constexpr std::string_view CHAVE_ATUALIZACAO_PADRAO =
    "/fkDbtdXB5jTQ3b3g+alP2tMDqGAj2CNaOmqkppYX38=";

inline constexpr std::uint64_t LIMITE_DOWNLOAD_ATUALIZACAO = 52'428'800;

struct ConfigAtualizacao {
    // Host name, with ":porta" when it is not 443.
    std::string host{HOST_ATUALIZACAO_PADRAO};
    // The only key accepted for the manifest's signature (32 bytes in standard base64).
    std::string chave_publica{CHAVE_ATUALIZACAO_PADRAO};
    std::chrono::steady_clock::duration prazo_manifesto = std::chrono::seconds(10);
    std::chrono::steady_clock::duration prazo_download = std::chrono::seconds(120);
    std::uint64_t limite_download = LIMITE_DOWNLOAD_ATUALIZACAO;

    // "https://" + host + "/": the manifest's origin and the only allowed installer prefix.
    std::string origem() const { return "https://" + host + "/"; }
    std::string url_manifesto() const { return origem() + "latest.json"; }
};

// The defaults with the settings of the environment applied (an empty or invalid value keeps
// the default).
ConfigAtualizacao config_atualizacao();

}  // namespace telvix::app
