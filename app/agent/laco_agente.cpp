/*
 * Keeps a signalling connection going for as long as the coroutine runs: it opens a session, waits
 * for it to end, asks PoliticaReconexao what the outcome means, clears the shared state, sleeps
 * and starts again. The policy object lives outside the loop, so the delay and the failure count
 * carry over from one session to the next.
 */
#include "agent/sessao_servidor.hpp"
#include "lib/estado_app.hpp"

#include <telvix/core/log.hpp>

namespace telvix::app {

namespace {
constexpr const char* ALVO = "telvix_app_lib::agent";
}

boost::asio::awaitable<void> laco_agente(AmbienteAgente& amb, std::string url_servidor,
                                         LimitesConexao lim) {
    const auto url = url_agente(url_servidor);
    auto& estado = amb.estado();
    PoliticaReconexao politica;
    for (;;) {
        log::info(ALVO, "conectando ao servidor", {log::exibir("url", url)});
        ResultadoSessao r;
        try {
            r = co_await sessao_servidor(amb, url, lim);
        } catch (const std::exception& e) {
            // An exception becomes an ordinary failure of category "outro", so it goes through the
            // same back-off and does not end the loop.
            r = std::unexpected(ErroConexao{ErroConexao::Tipo::Outro, {}, 0, e.what()});
        }
        DecisaoReconexao d;
        if (!r) {
            log::warn(ALVO, "falha na conexão; vai reconectar",
                      {log::exibir("erro", r.error().exibir())});
            auto categoria = classificar_erro_conexao(r.error());
            d = politica.apos_falha(categoria);
            if (d.reportar_categoria)
                amb.enviar_telemetria("conexao_servidor_falhou",
                                      {{"categoria", categoria}, {"seguidas", d.seguidas}});
        } else {
            d = politica.apos_fim(*r);
        }

        // Nothing outlives the connection that carried it.
        encerrar_todas_sessoes_host(estado);
        definir_pedido_pendente(estado, std::nullopt);
        definir_codigo(estado, std::nullopt);
        registrar_canal_agente(estado, std::nullopt);
        amb.emitir("status", nlohmann::json("desconectado"));
        amb.emitir("fim_pedido", nlohmann::json("desconectado"));

        if (d.versao_recusada) {
            log::warn(ALVO, "versão incompatível; pausando a reconexão");
            // This pause is 300000 ms, taken without jitter.
            co_await amb.relogio().dormir(d.espera);
            continue;
        }
        log::info(ALVO, "conexão encerrada; vai reconectar",
                  {log::campo("recebeu_codigo", d.recebeu_codigo)});
        // The first retry after a failure waits 1000 ms plus the jitter: with 250 drawn, 1250 ms.
        auto jitter = std::chrono::milliseconds(std::min(amb.sortear_jitter_ms(), 499u));
        co_await amb.relogio().dormir(d.espera + jitter);
    }
}

}  // namespace telvix::app
