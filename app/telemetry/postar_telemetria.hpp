#pragma once
// The body of one telemetry task (used by the sender; exposed for its tests).
#include "telemetry/cliente_http.hpp"
#include "telemetry/evento_telemetria.hpp"

#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

namespace telvix::app {

inline constexpr std::chrono::seconds LIMITE_POST_TELEMETRIA{3};

// Posts the record and logs the outcome: a refusal (status outside 200-299) at WARN "servidor
// rejeitou telemetria", no answer at DEBUG "telemetria não enviada", success silently. Gives
// the outcome. Never retries.
boost::asio::awaitable<ResultadoHttp> postar_telemetria(
    std::string endpoint, EventoTelemetria evento, std::string nome_evento,
    Relogio& relogio = RelogioReal::instancia());

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason.
std::string status_para_exibir(unsigned status);

}  // namespace telvix::app
