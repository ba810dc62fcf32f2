#pragma once
// One HTTP(S) POST of a JSON body, with a single time limit from the start of the request to
// the arrival of the response's status line and headers. Nothing is shared between requests.
// TLS verifies the server against the system's trust store and the URL's host name.
#include <telvix/core/erro.hpp>
#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace telvix::app {

struct DestinoHttp {
    bool tls = false;
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t porta = 0;
    std::string alvo;  // path and query, at least "/"
    friend bool operator==(const DestinoHttp&, const DestinoHttp&) = default;
};

// An absolute "http://" or "https://" URL. URLs that carry credentials are refused.
Resultado<DestinoHttp> analisar_url_http(std::string_view url);

struct RespostaHttp {
    unsigned status = 0;
};
// The request never got an answer; the text says why (for display).
struct FalhaHttp {
    std::string erro;
};
// The client itself (TLS set-up) could not be built; no request was attempted.
struct ClienteIndisponivel {};

using ResultadoHttp = std::variant<RespostaHttp, FalhaHttp, ClienteIndisponivel>;

// Sends one POST of `corpo` with content type application/json and waits for the response's
// head; the body is never read. `limite` bounds everything from name resolution on.
boost::asio::awaitable<ResultadoHttp> postar_json(std::string url, std::string corpo,
                                                  Relogio& relogio, Relogio::Duracao limite);

}  // namespace telvix::app
