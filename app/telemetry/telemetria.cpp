/*
 * Sends telemetry events without making the caller wait for the network. enviar_evento_telemetria
 * builds the record from CONFIG_TELEMETRIA and hands a task to the shared runtime; the task runs
 * postar_telemetria, which posts the record and logs a refusal or a failure. The task ignores the
 * returned outcome.
 */
#include "telemetry/telemetria.hpp"

#include "lib/inicio.hpp"
#include "telemetry/config_telemetria.hpp"
#include "telemetry/postar_telemetria.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime_compartilhado.hpp>

#include <boost/beast/http/status.hpp>

namespace telvix::app {

namespace {
constexpr std::string_view ALVO_LOG = "telvix_app_lib::telemetry";

// Detached task of one event; its arguments live in its own frame.
boost::asio::awaitable<void> tarefa_telemetria(std::string endpoint, EventoTelemetria evento,
                                               std::string nome_evento) {
    co_await postar_telemetria(std::move(endpoint), std::move(evento), std::move(nome_evento));
}
}  // namespace

std::string status_para_exibir(unsigned status) {
    namespace http = boost::beast::http;
    // Stays in place for 444, 499 and 599, which skip the lookup, and for codes the library does
    // not know: 499 gives "499 <unknown status code>".
    std::string razao = "<unknown status code>";
    if (status == 418) {
        razao = "I'm a teapot";
    } else if (status != 444 && status != 499 && status != 599) {
        // The library also names a few codes outside the standard registry; those stay unknown.
        if (auto s = http::int_to_status(status); s != http::status::unknown)
            razao = std::string(http::obsolete_reason(s));
    }
    return std::to_string(status) + " " + razao;
}

boost::asio::awaitable<ResultadoHttp> postar_telemetria(std::string endpoint,
                                                        EventoTelemetria evento,
                                                        std::string nome_evento, Relogio& relogio) {
    auto resultado = co_await postar_json(std::move(endpoint), json_evento(evento), relogio,
                                          LIMITE_POST_TELEMETRIA);
    if (auto* r = std::get_if<RespostaHttp>(&resultado)) {
        // Redirects are not followed, so a 302 is logged as a refusal, while a 204 passes
        // silently.
        if (r->status < 200 || r->status > 299)
            log::warn(ALVO_LOG, "servidor rejeitou telemetria",
                      {log::exibir("evento", nome_evento),
                       log::exibir("status", status_para_exibir(r->status))});
    } else if (auto* f = std::get_if<FalhaHttp>(&resultado)) {
        log::debug(ALVO_LOG, "telemetria não enviada",
                   {log::exibir("evento", nome_evento), log::exibir("erro", f->erro)});
    }
    // A ClienteIndisponivel matches neither branch and reaches the caller without a log line.
    co_return resultado;
}

void enviar_evento_telemetria(std::string_view evento, std::optional<std::string> sessao_id,
                              DetalhesTelemetria detalhes) {
    const ConfigTelemetria* config = CONFIG_TELEMETRIA.obter();
    if (!config)
        return;
    // The fields are positional and must follow the declaration order of EventoTelemetria.
    EventoTelemetria registro{std::string(evento),         std::string(VERSAO),
                              config->instalacao_id,       std::move(sessao_id),
                              std::string(nome_sistema()), std::string(nome_arquitetura()),
                              std::move(detalhes)};
    // The task may run after this function has returned, and evento is only a view of the caller's
    // text, so the task gets its own copies.
    runtime_compartilhado().gerar(
        "telemetria",
        tarefa_telemetria(config->endpoint, std::move(registro), std::string(evento)));
}

}  // namespace telvix::app
