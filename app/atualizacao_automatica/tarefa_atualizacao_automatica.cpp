/*
 * Connects the update mark and the automatic-update task to the real clock, version, telemetry,
 * window and installer. Each entry point fills an environment structure and hands it to the logic
 * that decides, which therefore does not depend on `Aplicacao`. The version returned by
 * `verificar_marca_atualizacao` has the type that `tarefa_atualizacao_automatica` takes as
 * `versao_pendente`.
 */
#include "atualizacao_automatica/tarefa_atualizacao_automatica.hpp"

#include "atualizacao_automatica/marca.hpp"
#include "atualizacao_automatica/tarefa_automatica.hpp"
#include "desktop/windows.hpp"
#include "lib/eventos.hpp"
#include "lib/inicio.hpp"
#include "lib/pastas_dados.hpp"
#include "telemetry/telemetria.hpp"
#include "update/comandos_atualizacao.hpp"

#include <chrono>
#include <random>

namespace telvix::app {

namespace {

void telemetria(std::string_view evento, nlohmann::json detalhes) {
    enviar_evento_telemetria(evento, std::nullopt, detalhes.get<DetalhesTelemetria>());
}

}  // namespace

std::optional<std::string> verificar_marca_atualizacao() {
    AmbienteMarca amb;
    amb.arquivo = pasta_dados_maquina() / NOME_ARQUIVO_MARCA;
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 gives a negative count, and casting -5 would give
    // 18446744073709551611, making marks look ancient. With 0, a mark with a later launch time
    // counts as being from the future instead.
    amb.agora_unix = s > 0 ? static_cast<std::uint64_t>(s) : 0;
    amb.versao_atual = std::string(VERSAO);
    amb.telemetria = telemetria;
    return conferir_marca(amb);
}

// `app` is held by reference and through `p` for the whole run, so it must outlive the coroutine.
asio::awaitable<void> tarefa_atualizacao_automatica(Aplicacao& app,
                                                    std::optional<std::string> versao_pendente) {
    Aplicacao* p = &app;
    AmbienteInstalacao instalacao = ambiente_instalacao_real(app);
    AmbienteTarefa amb;
    amb.relogio = &RelogioReal::instancia();
    amb.estado = &app.estado_atualizacao();
    amb.versao_atual = std::string(VERSAO);
    amb.sortear_segundos = [] {
        std::random_device fonte;
        return std::uniform_int_distribution<unsigned>(0, ESPERA_INICIAL_SORTEIO_MAXIMO)(fonte);
    };
    // Capturing `instalacao` by reference is sound because it lives in this coroutine's frame,
    // which the `co_await` at the end keeps until the task finishes.
    amb.consultar = [&instalacao] {
        return consultar_manifesto(instalacao.config, *instalacao.relogio);
    };
    amb.instalar = [&instalacao] {
        return baixar_e_instalar(instalacao, ModoAtualizacao::Automatica);
    };
    amb.sem_atendimento = instalacao.sem_atendimento;
    amb.janela_visivel = [p] { return janela_principal_visivel(*p); };
    amb.emitir = [p](std::string_view evento, const nlohmann::json& carga) {
        emitir_evento_json(*p, evento, carga);
    };
    amb.telemetria = telemetria;
    co_await executar_tarefa_atualizacao(amb, std::move(versao_pendente));
}

}  // namespace telvix::app
