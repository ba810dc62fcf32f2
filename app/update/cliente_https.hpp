#pragma once
// One HTTPS GET with a single time limit over the whole exchange, the body included. TLS
// verifies the server against the system's trust store and the URL's host name. Redirects to
// another https address are followed, at most MAXIMO_REDIRECIONAMENTOS times.
#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace telvix::app {

inline constexpr int MAXIMO_REDIRECIONAMENTOS = 5;

struct OpcoesObter {
    Relogio::Duracao prazo{};
    // Most body bytes accepted; none: the client's own default (8 MiB).
    std::optional<std::uint64_t> limite_corpo;
    // The response must announce its length (Content-Length) within limite_corpo.
    bool exigir_tamanho = false;
};

struct RespostaObtida {
    unsigned status = 0;
    std::string motivo;  // "404 Not Found"
    std::string corpo;   // not read for a status from 400 to 599
};

struct FalhaObter {
    enum class Tipo {
        Inalcancavel,  // no connection at all: the name did not resolve or no address answered
        Transporte,    // no response head: TLS, redirect, time limit
        Corpo,         // the head arrived, reading the body failed or ran out of time
        Tamanho,       // no announced length when one is required, or more than the limit
    };
    Tipo tipo = Tipo::Transporte;
    std::string texto;
};

boost::asio::awaitable<std::expected<RespostaObtida, FalhaObter>> obter_https(std::string url,
                                                                              OpcoesObter opcoes,
                                                                              Relogio& relogio);

}  // namespace telvix::app
