/*
 * Fills an AmbienteHost with the real clock, executors, capture, transport, telemetry and window
 * calls that the host works through. Most entries are lambdas, so their work happens when the host
 * calls them, not while the environment is built. Creating hooks for a session context also builds
 * a new set of exclusive-control services. Several lambdas hold a raw pointer to the Aplicacao,
 * which must therefore outlive the environment and the hooks made from it.
 */
#include "host/ambiente_host_real.hpp"

#include "desktop/windows.hpp"
#include "host/ganchos_exclusivo.hpp"
#include "lib/estado_app.hpp"
#include "lib/eventos.hpp"
#include "lib/teto_rede.hpp"
#include "telemetry/telemetria.hpp"

#include <telvix/captura/cursor.hpp>
#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/core/log.hpp>
#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/core/sessao_grafica.hpp>
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/saida_sistema.hpp>
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/elevacao.hpp>
#include <telvix/plataforma/processo.hpp>

namespace telvix::app {

namespace {

class TetoRedeArquivo final : public ArmazemTetoRede {
  public:
    // The app:: prefix is needed: without it the name would find this member first and the call
    // would recurse forever. The same holds for the write below.
    std::optional<std::uint8_t> ler_teto_rede() override { return app::ler_teto_rede(); }
    void gravar_teto_rede(std::uint8_t nivel) override { app::gravar_teto_rede(nivel); }
};

void telemetria_real(std::string_view evento, std::optional<std::string> sessao,
                     nlohmann::json detalhes) {
    DetalhesTelemetria d;
    // Details that are null, an array or a plain value leave d as default-built, and the event is
    // still sent without them.
    if (detalhes.is_object())
        d = detalhes.get<DetalhesTelemetria>();
    enviar_evento_telemetria(evento, std::move(sessao), std::move(d));
}

// On failure the error is logged and null is returned, so whoever calls this factory has to accept
// a missing output. It serves both the lock thread and the session hooks.
std::shared_ptr<input::SaidaInput> saida_sistema() {
    auto saida = input::criar_saida_sistema();
    if (!saida) {
        log::error(kAlvoLogHost, "injetor de input indisponível",
                   {log::exibir("erro", saida.error().texto())});
        return nullptr;
    }
    return std::move(*saida);
}

// The lock thread and the elevated helper as the running program has them; one per session.
ServicosExclusivo servicos_exclusivo_reais(Aplicacao& app) {
    ServicosExclusivo s;
    auto& runtime = runtime_compartilhado();
    s.executor = runtime.executor();
    // Passes factories rather than finished objects, so the blocker and the output do not exist
    // until something calls them. Each start gets its own DependenciasTrava.
    s.iniciar_trava = [](std::optional<input::RetanguloMonitor> monitor) {
        DependenciasTrava d;
        d.criar_bloqueio = [] { return input::criar_bloqueio_sistema(); };
        d.criar_saida = saida_sistema;
        return iniciar_trava(monitor, std::move(d));
    };
    // Both executors are captured by value, so the lambda does not refer back to locals of this
    // function. The outcome travels through resultado, which is moved along and so can be used for
    // one start only.
    s.iniciar_ajudante =
        [executor = runtime.executor(),
         bloqueantes = boost::asio::any_io_executor(runtime.bloqueantes().get_executor())](
            std::string sessao_id, input::RetanguloMonitor monitor, Remetente<bool> resultado) {
            return iniciar_ajudante_elevado(executor, std::move(sessao_id), monitor,
                                            std::move(resultado),
                                            dependencias_ligacao_reais(bloqueantes));
        };
    // Only asks whether the input desktop can be reached; it never blocks anything.
    std::shared_ptr<input::BloqueioEntrada> sonda = input::criar_bloqueio_sistema();
    // With no probe, this answers true and the next one answers false, so a missing probe never
    // counts as an unreachable desktop or a lost session. Both lambdas share the one probe and
    // keep it alive.
    s.desktop_entrada_acessivel = [sonda] { return !sonda || sonda->desktop_entrada_acessivel(); };
    s.sessao_grafica_perdida = [sonda] { return sonda && sonda->sessao_perdida(); };
    Aplicacao* p = &app;
    s.janela_no_topo = [p] { janela_sempre_no_topo(*p, true); };
    // There is a single slot, so a later session replaces an earlier one. If the lock is poisoned
    // the mark is skipped silently; the guard holds the lock until the lambda ends.
    s.marcar_pedido_admin = [p](const Uuid& sessao) {
        auto g = p->estado_app().pedido_admin.travar();
        if (!g.envenenado())
            *g = sessao;
    };
    return s;
}

}  // namespace

std::shared_ptr<AmbienteHost> ambiente_host_real(Aplicacao& app) {
    auto a = std::make_shared<AmbienteHost>();
    a->relogio = &RelogioReal::instancia();
    a->executor = runtime_compartilhado().executor();
    a->listar_monitores = [] { return captura::listar_monitores(); };
    // Outside Wayland abrir_desktop keeps the value AmbienteHost gives it by default, so callers
    // must check it before use.
    if (sessao_grafica() == SessaoGrafica::Wayland)
        a->abrir_desktop = [](const captura::PedidoDesktopRemoto& p) {
            return captura::desktop_remoto(p);
        };
    a->bloqueantes = runtime_compartilhado().bloqueantes().get_executor();
    a->pipeline.executor = a->executor;
    // This assignment replaces servicos as a whole, so the tracing flag has to be set after it or
    // it would be lost.
    a->pipeline.servicos = pipeline::ServicosMotor::reais(telemetria_real);
    // TELVIX_RASTRO_VIDEO=1: every video frame's instants on its way out are logged (engine,
    // send task, stack), for latency measurements. Read once; every session follows it.
    a->pipeline.servicos.rastrear_video =
        plataforma::ler_variavel_ambiente("TELVIX_RASTRO_VIDEO").valor == "1";
    a->criar_transporte = [](transport::ConfigTransporte c) {
        return transport::criar_sessao_transporte(std::move(c));
    };
    Aplicacao* p = &app;
    a->emitir = [p](std::string_view evento, const nlohmann::json& carga) {
        emitir_evento_json(*p, evento, carga);
    };
    a->abrir_janela = [p] { abrir_janela(*p); };
    a->telemetria = telemetria_real;
    // One reader serves every call. The shared pointer lets copies of the lambda use that same
    // reader and keeps it alive with them.
    auto leitor = std::make_shared<captura::LeitorCursor>();
    a->ler_cursor = [leitor]() -> std::optional<PontoTela> {
        auto pos = leitor->ler();
        if (!pos)
            return std::nullopt;
        return PontoTela{pos->x, pos->y};
    };
    a->processo_elevado = [] { return plataforma::uid_efetivo_zero(plataforma::id_processo()); };
    a->teto_rede = std::make_shared<TetoRedeArquivo>();
    a->ler_variavel = [](const char* nome) -> std::optional<std::string> {
        auto l = plataforma::ler_variavel_ambiente(nome);
        if (!l.tem_valor())
            return std::nullopt;
        return l.valor;
    };
    a->pipeline_ativo = [] { return pipeline::pipeline_compartilhado_ativo(); };
    // Only a desktop that shares through its own dialog can leave control off.
    a->controle_remoto = []() -> std::optional<bool> {
        auto d = captura::desktop_remoto_atual();
        if (!d)
            return std::nullopt;
        return d->aceita_entrada();
    };
    // Files and clipboard text first, exclusive control next, the input path behind them.
    a->criar_ganchos = [p](ContextoSessao ctx) {
        return montar_ganchos_sessao(ctx, saida_sistema, servicos_exclusivo_reais(*p),
                                     servicos_arquivos_reais(*p));
    };
    return a;
}

}  // namespace telvix::app
