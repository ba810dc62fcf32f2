/*
 * Ties the update logic to the running application. ambiente_instalacao_real fills an
 * AmbienteInstalacao with callbacks over the Aplicacao, and comando_instalar_atualizacao hands it
 * to baixar_e_instalar. comando_verificar_atualizacao needs none of that: it fetches the manifest
 * and compares versions. The callbacks keep a plain pointer, so the Aplicacao must outlive the
 * environment.
 */
#include "update/comandos_atualizacao.hpp"

#include "atualizacao_automatica/marca.hpp"
#include "desktop/windows.hpp"
#include "elevacao/elevacao.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"
#include "lib/inicio.hpp"
#include "lib/pastas_dados.hpp"
#include "lib/reinicio.hpp"
#include "telemetry/telemetria.hpp"
#include "update/instalador_pacote.hpp"
#include "update/versao.hpp"

#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/plataforma/processo.hpp>

#include <chrono>

namespace telvix::app {

namespace {

namespace asio = boost::asio;

std::uint64_t agora_unix() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A clock set before 1970 gives 0; casting -1 directly would wrap to 18446744073709551615.
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

}  // namespace

void registrar_marca_maquina(const std::string& para, ModoAtualizacao modo) {
    registrar_marca(pasta_dados_maquina() / NOME_ARQUIVO_MARCA, VERSAO, para, modo, agora_unix());
}

AmbienteInstalacao ambiente_instalacao_real(Aplicacao& app) {
    AmbienteInstalacao a;
    a.config = config_atualizacao();
    a.relogio = &RelogioReal::instancia();
    a.versao_atual = std::string(VERSAO);
    Aplicacao* p = &app;
    // Read when called, not when the environment is built, so a later change of the flag is seen.
    a.instalado = [p] { return p->estado_desktop().instalado.load(std::memory_order_relaxed); };
    a.sem_atendimento = [p] {
        return verificar_sem_atendimento(p->estado_app(),
                                         [](unsigned vaga) { return janela_extra_em_uso(vaga); });
    };
    a.pasta_instalador = pasta_dados_usuario() / "atualizacao";
    a.executar_instalador = [](const std::filesystem::path& caminho) {
        auto exe = plataforma::caminho_programa_instalado();
        OpcoesInstalarPacote opcoes;
        opcoes.ferramenta =
            ferramenta_instalacao(exe ? *exe : std::filesystem::path("/usr/bin/telvix"));
        opcoes.elevado = processo_elevado(plataforma::id_processo());
        return instalar_pacote(caminho, opcoes);
    };
    a.bloqueantes = &runtime_compartilhado().bloqueantes();
    a.registrar_marca = registrar_marca_maquina;
    // The exit comes last, so that the end of the sessions and the restart are already requested
    // when it begins.
    a.encerrar_aplicacao = [p] {
        sinalizar_encerrar_atendimentos(*p);
        pedir_reinicio_apos_sair();
        p->shell().sair(0);
    };
    a.telemetria = [](std::string_view evento, nlohmann::json detalhes) {
        enviar_evento_telemetria(evento, std::nullopt, detalhes.get<DetalhesTelemetria>());
    };
    // Points into the application's state, so separate environments built from the same app share
    // one flag and can see each other's installation.
    a.instalando = &app.estado_atualizacao().instalando;
    return a;
}

asio::awaitable<RespostaComando> comando_verificar_atualizacao(ChamadaComando c) {
    (void)c;
    auto m = co_await consultar_manifesto(config_atualizacao(), RelogioReal::instancia());
    if (!m)
        co_return std::unexpected(m.error());
    // An equal or older published version answers null, just as if there were nothing new.
    if (versao_maior(m->versao, VERSAO))
        co_return nlohmann::json{{"versao", m->versao}};
    co_return nlohmann::json(nullptr);
}

asio::awaitable<RespostaComando> comando_instalar_atualizacao(ChamadaComando c) {
    // Lives in this coroutine's frame, which keeps the reference valid while baixar_e_instalar is
    // suspended.
    auto amb = ambiente_instalacao_real(c.app);
    auto r = co_await baixar_e_instalar(amb, ModoAtualizacao::Assistida);
    if (!r)
        co_return falha(r.error().mensagem);
    co_return nlohmann::json(nullptr);
}

}  // namespace telvix::app
