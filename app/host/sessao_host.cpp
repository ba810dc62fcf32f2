/*
 * Runs a host session as a chain of coroutines. iniciar_sessao_host spawns tarefa_sessao_host,
 * which awaits sessao_host_controle and then reports the outcome. The start phase asks the desktop
 * for sharing where needed, picks a monitor, joins the pipeline, waits for a first packet and
 * builds the transport; after signalling success it hands all of these to SessaoHost. executar_com
 * links the session's parts through shared counters and flags, starts the video and cursor tasks
 * and repeats passo until it yields a reason. encerrar then stops the sources and the tasks before
 * it closes the transport they write to.
 */
#include "host/sessao_host.hpp"

#include "host/adaptadores_sessao.hpp"
#include "host/servidores_ice.hpp"
#include "host/sessao_host_estado.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <charconv>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace {
using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
}  // namespace

std::vector<captura::MonitorCaptura> filtrar_monitores_anexados(
    std::vector<captura::MonitorCaptura> monitores) {
    // std::erase_if keeps the order of what stays, so the fallback in escolher_monitor is still
    // the first usable monitor as listed.
    std::erase_if(monitores, [](const captura::MonitorCaptura& m) {
        const auto& r = m.retangulo;
        return !m.anexado || r.esquerda == r.direita || r.topo == r.base;
    });
    return monitores;
}

std::optional<std::size_t> escolher_monitor(const std::vector<captura::MonitorCaptura>& monitores) {
    if (monitores.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < monitores.size(); ++i)
        if (monitores[i].retangulo.esquerda == 0 && monitores[i].retangulo.topo == 0)
            return i;
    // The list is not empty here, so index 0 is valid. With origins (1920,0) and (0,0) the loop
    // returns 1; with (1920,0) and (3840,0) none matches and the first is taken.
    return 0;
}

asio::awaitable<captura::ResultadoCaptura<std::vector<captura::MonitorCaptura>>> ler_monitores(
    AmbienteHost& amb) {
    // An empty executor converts to false; the list is then read in place and holds up the caller
    // until it is there.
    if (!amb.bloqueantes)
        co_return amb.listar_monitores();
    // The body runs as a task of the blocking pool and its completion brings this coroutine
    // back to its own executor. (Built before the co_await: g++ 12 may destroy temporaries of
    // a co_await expression twice.)
    auto corpo = [listar = amb.listar_monitores]()
        -> asio::awaitable<captura::ResultadoCaptura<std::vector<captura::MonitorCaptura>>> {
        // Calls a copy of the function made on the caller's side, so the pool's thread does not
        // touch amb.
        co_return listar();
    };
    auto leitura = asio::co_spawn(amb.bloqueantes, std::move(corpo), asio::use_awaitable);
    co_return co_await std::move(leitura);
}

namespace {

// Sorts a capture error into the causes that the approval tells apart. Sharing that ends during
// the start counts as a plain capture failure. The switch has no default, so a compiler that warns
// about unhandled enumerators can point out a new cause.
CausaFalhaInicio causa_de(const captura::ErroCaptura& e) {
    using C = captura::ErroCaptura::Causa;
    switch (e.causa) {
        case C::RecusadoNoDesktop:
            return CausaFalhaInicio::RecusadoNoDesktop;
        case C::SemPortal:
            return CausaFalhaInicio::SemPortal;
        case C::DialogoSemResposta:
            return CausaFalhaInicio::DialogoSemResposta;
        case C::Captura:
        case C::CompartilhamentoEncerrado:
            break;
    }
    return CausaFalhaInicio::Captura;
}

// Gives the end reason for a failed start. falhar calls it just for the desktop's own causes;
// Captura goes out as an error instead, and its case here keeps the mapping complete.
MotivoFimSessao motivo_de(CausaFalhaInicio c) {
    switch (c) {
        case CausaFalhaInicio::RecusadoNoDesktop:
            return MotivoFimSessao::CompartilhamentoRecusado;
        case CausaFalhaInicio::SemPortal:
            return MotivoFimSessao::PortalAusente;
        case CausaFalhaInicio::DialogoSemResposta:
            return MotivoFimSessao::CompartilhamentoSemResposta;
        case CausaFalhaInicio::Captura:
            break;
    }
    return MotivoFimSessao::InicializacaoFalhou;
}

using ResultadoDesktop = captura::ResultadoCaptura<std::shared_ptr<captura::DesktopRemoto>>;

// The person's time at the desktop's dialog: kPrazoDialogoDesktop, or less where the setting
// TELVIX_ESPERA_DIALOGO_DESKTOP (whole seconds) asks for less.
std::chrono::milliseconds prazo_dialogo(AmbienteHost& amb) {
    // The constant is also the upper limit: the setting can shorten the wait but not lengthen it.
    std::chrono::milliseconds prazo = kPrazoDialogoDesktop;
    if (auto v =
            amb.ler_variavel ? amb.ler_variavel("TELVIX_ESPERA_DIALOGO_DESKTOP") : std::nullopt) {
        int s = 0;
        const auto [fim, ec] = std::from_chars(v->data(), v->data() + v->size(), s);
        // The whole text must be a positive number: "30" gives 30 s, "90" is valid but std::min
        // keeps 60 s, and "30s", "0" and "-5" are logged and ignored.
        if (ec == std::errc() && fim == v->data() + v->size() && s > 0)
            prazo = std::min<std::chrono::milliseconds>(prazo, std::chrono::seconds(s));
        else
            log::warn(kAlvoLogHost, "TELVIX_ESPERA_DIALOGO_DESKTOP inválido; ignorado",
                      {log::exibir("valor", *v)});
    }
    return prazo;
}

// The desktop's sharing session for this request, asked for on the blocking pool. The approval
// is told while the desktop asks the person; the request ending meanwhile (the approval given
// up, the server ending it) withdraws the desktop's request, so its dialog goes away.
asio::awaitable<ResultadoDesktop> abrir_desktop(AmbienteHost& amb, InicioSessaoHost& inicio) {
    // The stop source stays with this coroutine and the request carries its token, so the loop
    // below can withdraw a request that is running on another thread.
    auto desistir = std::make_shared<std::stop_source>();
    // One slot is enough for the single answer. The sender moves into the task, so a task dropped
    // without answering shows up as the end of the queue.
    auto [tx, rx] = criar_fila<ResultadoDesktop>(1);
    captura::PedidoDesktopRemoto pedido;
    pedido.espera = prazo_dialogo(amb);
    pedido.desistir = desistir->get_token();
    // Works on its own copy of the sender because the desktop call may run it on a pool thread. A
    // notice that cannot be sent is ignored, since it reports progress and decides nothing.
    pedido.ao_perguntar = [sinal = inicio.sinal](bool perguntando) mutable {
        (void)sinal.try_send(SinalInicio(perguntando ? EtapaInicio::DesktopPerguntando
                                                     : EtapaInicio::DesktopRespondeu));
    };
    // Owns its function, request and sender, so it depends on nothing in this coroutine's frame
    // while the pool runs it.
    auto tarefa = [abrir = amb.abrir_desktop, pedido = std::move(pedido),
                   tx = std::move(tx)]() mutable { (void)tx.try_send(abrir(pedido)); };
    if (amb.bloqueantes)
        asio::post(amb.bloqueantes, std::move(tarefa));
    else
        tarefa();
    // Polls every 100 ms because two things are watched at once, the desktop's answer and the
    // inbox. After a withdrawal the loop goes on until the desktop call has answered, so the call
    // is not left running behind the session.
    for (;;) {
        // Looked at before terminou, so that an answer queued just before the sender went away is
        // still delivered.
        if (auto r = rx.try_recv())
            co_return std::move(*r);
        if (rx.terminou())
            co_return std::unexpected(
                captura::ErroCaptura::estado_invalido("o pedido ao desktop terminou sem resposta"));
        // Once the stop is requested the inbox is no longer examined, which keeps the log line and
        // the request to a single time.
        if (!desistir->stop_requested()) {
            // A closed inbox counts as an end, just like an Encerrar message. The inner loop
            // empties the inbox; other messages taken here are discarded, as no transport exists
            // yet to apply them to.
            bool encerrar = inicio.inbox.terminou();
            while (auto m = inicio.inbox.try_recv())
                encerrar = encerrar || std::holds_alternative<mensagem_host::Encerrar>(*m);
            if (encerrar) {
                log::info(kAlvoLogHost,
                          "atendimento encerrado durante o pedido ao desktop; retirando o pedido");
                desistir->request_stop();
            }
        }
        co_await amb.relogio->dormir(std::chrono::milliseconds(100));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start phase.

asio::awaitable<std::expected<MotivoFimSessao, Erro>> sessao_host_controle(
    AmbienteHost& amb, InicioSessaoHost& inicio) {
    const std::string sid = texto_uuid(inicio.session_id);
    // Tells the approval about the failure, then chooses the form of the result. Captura returns
    // an error, which tarefa_sessao_host logs; the desktop's own causes are logged here and return
    // a reason as a normal end. The signal takes a copy of the text, so the text can still be
    // moved or logged afterwards.
    auto falhar = [&](std::string texto,
                      CausaFalhaInicio causa =
                          CausaFalhaInicio::Captura) -> std::expected<MotivoFimSessao, Erro> {
        (void)inicio.sinal.try_send(SinalInicio(std::unexpected(FalhaInicio(texto, causa))));
        if (causa == CausaFalhaInicio::Captura)
            return std::unexpected(Erro(std::move(texto)));
        // The desktop's own answer: an end with a reason of its own, not a fault of ours.
        log::warn(kAlvoLogHost, "sessão de host encerrou com erro",
                  {log::exibir("erro", texto), log::campo("session_id", sid)});
        return motivo_de(causa);
    };

    // Held for the whole session: the monitor list and the capture use it without asking again.
    std::shared_ptr<captura::DesktopRemoto> desktop;
    if (amb.abrir_desktop) {
        auto aberto = co_await abrir_desktop(amb, inicio);
        if (!aberto)
            co_return falhar(aberto.error().texto(), causa_de(aberto.error()));
        // The variable is declared before the subscription and the session, so on return it is
        // destroyed after both of them.
        desktop = std::move(*aberto);
    }

    auto lista = co_await ler_monitores(amb);
    if (!lista)
        co_return falhar(lista.error().texto(), causa_de(lista.error()));
    auto monitores = filtrar_monitores_anexados(std::move(*lista));
    for (const auto& m : monitores)
        log::info(kAlvoLogHost, "monitor detectado",
                  {log::campo("index", m.indice), log::campo("left", m.retangulo.esquerda),
                   log::campo("top", m.retangulo.topo), log::campo("right", m.retangulo.direita),
                   log::campo("bottom", m.retangulo.base)});
    auto escolhido = escolher_monitor(monitores);
    if (!escolhido)
        co_return falhar("nenhum monitor anexado disponível");

    // The pipeline is given the monitor's own index, not its position in the filtered vector; the
    // two differ once an earlier monitor has been filtered out.
    pipeline::PedidoPipeline pedido{sid, monitores[*escolhido].indice, kBitrateInicial,
                                    kFpsInicial};
    auto inscrito = pipeline::inscrever_no_pipeline(amb.pipeline, std::move(pedido), inicio.rotulo);
    if (!inscrito)
        co_return falhar(inscrito.error().texto());
    pipeline::InscricaoPipeline inscricao = std::move(*inscrito);
    const bool compartilhado = !inscricao.criou_pipeline();
    // An existing pipeline already captures some monitor, so the session takes that one in place
    // of its own choice. With indices 0 and 1 listed, position 0 chosen and monitor_atual at 1,
    // escolhido becomes 1. If the index is not in the list, the own choice stays.
    if (compartilhado) {
        const auto atual = inscricao.controles().monitor_atual.load();
        for (std::size_t i = 0; i < monitores.size(); ++i)
            if (monitores[i].indice == atual) {
                escolhido = i;
                break;
            }
    }
    // A copy, because monitores is moved into SessaoHost below in the same call that reads
    // monitor.
    const captura::MonitorCaptura monitor = monitores[*escolhido];
    log::info(kAlvoLogHost, "monitor selecionado para captura",
              {log::campo("monitor", monitor.indice), log::campo("total", monitores.size()),
               log::campo("compartilhado", compartilhado)});

    // The first packet proves that the pipeline produces video; it is not sent.
    auto pacotes = inscricao.tomar_receptor();
    {
        // Dropped here: a packet still held keeps the pipeline from encoding the next frame
        // under the latency profiles that allow one frame in flight.
        auto espera = pacotes.recv_ate(*amb.relogio, kPrazoPrimeiroPacote);
        auto primeiro = co_await std::move(espera);
        // The result has two levels: an empty outer one means that the 8 s ran out, an empty inner
        // one that the packet queue ended.
        if (!primeiro)
            co_return falhar("pipeline não produziu vídeo no prazo de inicialização");
        if (!*primeiro)
            co_return falhar("pipeline encerrou antes do primeiro pacote H.264");
    }
    log::info(kAlvoLogHost, "pipeline validado com primeiro pacote H.264",
              {log::campo("session_id", sid)});

    transport::ConfigTransporte config;
    // With no reader or no value, a null pointer goes to stun_padrao, which then gives the
    // default. The named variable keeps the string alive while its c_str is in use.
    const auto stun = amb.ler_variavel ? amb.ler_variavel("TELVIX_STUN") : std::nullopt;
    config.ice_servers =
        lista_servidores_ice(inicio.turn, stun_padrao(stun ? stun->c_str() : nullptr));
    const auto relay = amb.ler_variavel ? amb.ler_variavel("TELVIX_FORCE_RELAY") : std::nullopt;
    config.forcar_relay = relay_forcado(relay ? relay->c_str() : nullptr);
    if (config.forcar_relay)
        log::warn(kAlvoLogHost,
                  "TELVIX_FORCE_RELAY ativo — forçando a mídia por TURN (uso de teste)");
    config.pedido_keyframe = inscricao.pedido_keyframe();
    config.rastrear_video = amb.pipeline.servicos.rastrear_video;
    auto transporte = co_await amb.criar_transporte(std::move(config));
    if (!transporte)
        co_return falhar(transporte.error().exibicao());  // leaves the pipeline

    // A value-initialised SinalInicio holds the first enumerator, Iniciada, so the order of
    // EtapaInicio matters here. A failed send is taken as the approval having been given up; the
    // transport is then closed here because no SessaoHost exists yet to do it.
    if (!inicio.sinal.try_send(SinalInicio{})) {
        co_await (*transporte)->fechar();
        co_return MotivoFimSessao::AprovacaoCancelada;  // the pipeline is left on return
    }
    inicio.sinal.reset();

    // The subscription goes back with its receiver for the video task.
    SessaoHost sessao(amb, inicio, std::move(inscricao), std::move(*transporte),
                      std::move(monitores), monitor.indice, monitor.retangulo);
    // sessao refers to amb and inicio, which belong to the frame of tarefa_sessao_host; that frame
    // waits here, so both outlive it.
    co_return co_await sessao.executar_com(std::move(pacotes));
}

// ---------------------------------------------------------------------------------------------
// The task.

asio::awaitable<void> tarefa_sessao_host(std::shared_ptr<AmbienteHost> amb,
                                         InicioSessaoHost inicio) {
    const std::string sid = texto_uuid(inicio.session_id);
    log::info(kAlvoLogHost, "iniciando sessão de host (transmissão)",
              {log::campo("session_id", sid)});
    amb->telemetria("sessao_host_iniciada", sid, nlohmann::json::object());

    // When this returns, the session and its subscription are already destroyed, so pipeline_ativo
    // below tells about the other members and not about this one.
    auto r = co_await sessao_host_controle(*amb, inicio);
    std::optional<Erro> erro;
    // This value stands when the start failed with an error; otherwise the returned reason
    // replaces it.
    MotivoFimSessao motivo = MotivoFimSessao::InicializacaoFalhou;
    if (r) {
        motivo = *r;
    } else {
        erro = std::move(r.error());
        log::warn(kAlvoLogHost, "sessão de host encerrou com erro",
                  {log::exibir("erro", erro->texto()), log::campo("session_id", sid)});
    }
    amb->telemetria(
        "sessao_host_finalizada", sid,
        nlohmann::json{{"motivo", texto_motivo(motivo)}, {"resultado", resultado_motivo(motivo)}});
    // Messages are built before the co_await: g++ 12 may destroy aggregate temporaries of a
    // co_await expression twice.
    AgentToServer fim{
        AgentToServer::SessionEnded{inicio.session_id, std::string(texto_motivo(motivo))}};
    (void)co_await inicio.saida.send(std::move(fim));
    // With two sessions on one pipeline, the first to end skips this event and the last one emits
    // it.
    if (!amb->pipeline_ativo())
        amb->emitir(evento::ATENDIMENTO_FIM, nullptr);
    // After the end: the page shows it in place of the banner, or as a line of the chat of a
    // session that is still running.
    if (conexao_nao_estabelecida(motivo))
        amb->emitir(evento::ATEND_ERRO, std::string(kTextoConexaoNaoEstabelecida));
    log::info(kAlvoLogHost, "sessão de host finalizada", {log::campo("session_id", sid)});
    erro.reset();
    // Released by hand, after SessionEnded has been handed over: inicio is a parameter and would
    // otherwise keep its channels until the coroutine frame is destroyed.
    inicio.saida.reset();
    inicio.inbox.close();
}

void iniciar_sessao_host(std::shared_ptr<AmbienteHost> amb, InicioSessaoHost inicio) {
    // The strand keeps the session's own steps from running at the same time on several threads of
    // the executor. The video and cursor tasks get strands of their own in iniciar_tarefa.
    auto strand = asio::make_strand(amb->executor);
    // The coroutine holds amb as a shared pointer and inicio by value, so the caller need not keep
    // either. An exception that escapes the task arrives at this handler, which passes it to
    // registrar_panico and does not throw it into the executor.
    asio::co_spawn(strand, tarefa_sessao_host(amb, std::move(inicio)), [](std::exception_ptr e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            registrar_panico("sessao_host", ex.what());
        } catch (...) {
            registrar_panico("sessao_host", "exceção desconhecida");
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Set-up and end.

SessaoHost::SessaoHost(AmbienteHost& amb, InicioSessaoHost& inicio,
                       pipeline::InscricaoPipeline inscricao,
                       std::shared_ptr<transport::SessaoTransporte> transporte,
                       std::vector<captura::MonitorCaptura> monitores, std::uint64_t monitor_ativo,
                       captura::Retangulo retangulo)
    : amb_(amb),
      inicio_(inicio),
      relogio_(*amb.relogio),
      sid_(texto_uuid(inicio.session_id)),
      inscricao_(std::move(inscricao)),
      transporte_(std::move(transporte)),
      monitores_sessao_(std::move(monitores)),
      monitor_ativo_(monitor_ativo),
      retangulo_inicial_(retangulo) {}

SessaoHost::~SessaoHost() = default;

void SessaoHost::emitir(std::string_view evento, const nlohmann::json& carga) {
    amb_.emitir(evento, carga);
}

void SessaoHost::telemetria(std::string_view evento, nlohmann::json detalhes) {
    amb_.telemetria(evento, sid_, std::move(detalhes));
}

asio::awaitable<bool> SessaoHost::enviar_controle(std::string texto) {
    co_return co_await transporte_->enviar_texto_controle(std::move(texto));
}

// Starts a child coroutine on a new strand and leaves in t what parar_tarefa needs: the strand,
// the cancellation signal and a one-slot queue that receives true at the end. The end handler
// refers to t, so t must stay in place until the task has ended.
void SessaoHost::iniciar_tarefa(TarefaFilha& t, std::string nome, asio::awaitable<void> corpo) {
    auto [tx, rx] = criar_fila<bool>(1);
    t.fim = std::make_shared<Receptor<bool>>(std::move(rx));
    t.terminada = false;
    t.strand.emplace(asio::make_strand(amb_.executor));
    // The end runs on the task's strand, like the cancellation in parar_tarefa: a task that
    // ended by itself is never signalled again.
    auto fim = [&t, tx = std::move(tx), nome = std::move(nome)](std::exception_ptr e) mutable {
        // Cancellation is the normal way to stop a child, so it is not reported as a failure.
        if (e && !eh_cancelamento(e)) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                registrar_panico(nome, ex.what());
            } catch (...) {
            }
        }
        t.terminada = true;
        (void)tx.try_send(true);
    };
    // The slot connects t.cancelar to the coroutine, and bind_executor makes the end handler run
    // on the same strand as the body. Asio's cancellation signals are not thread-safe, so emission
    // has to happen on that strand too.
    asio::co_spawn(*t.strand, std::move(corpo),
                   asio::bind_cancellation_slot(t.cancelar.slot(),
                                                asio::bind_executor(*t.strand, std::move(fim))));
}

// Asks a child to stop and waits until its end handler has run. If the task has already ended by
// itself, its queue holds the value and the wait returns at once.
asio::awaitable<void> SessaoHost::parar_tarefa(TarefaFilha& t) {
    // No queue means that the task was not started or was already stopped, so a second call does
    // nothing.
    if (!t.fim)
        co_return;
    asio::post(*t.strand, [&t] {
        if (!t.terminada)
            t.cancelar.emit(asio::cancellation_type::terminal);
    });
    (void)co_await t.fim->recv();
    t.fim.reset();
}

// Sets up the session, runs it and ends it. The order of the set-up matters: shared state comes
// first, then the parts built on it, then the tasks and hooks that use them, and the timed sources
// last. The first packet was already taken from pacotes during the start.
asio::awaitable<MotivoFimSessao> SessaoHost::executar_com(Receptor<pipeline::PacoteVideo> pacotes) {
    // Set-up.
    emitir(evento::ATEND_ESTADO, "conectando");
    aviso_ = inscricao_.aviso_participantes();
    if (aviso_)
        geracao_vista_ = aviso_->geracao();
    // The session keeps the receiving end and the original sender; the hooks get a copy of the
    // sender through ContextoSessao.
    auto [tx_c, rx_c] = criar_fila<ConclusaoSessao>(1024);
    tx_conclusoes_ = std::move(tx_c);
    rx_conclusoes_ = std::move(rx_c);
    inicio_sessao_ = relogio_.agora();
    {
        // The accumulator is shared with the video task and the hooks, so it is written under its
        // mutex even during set-up.
        std::lock_guard g(acumulador_->m);
        // Starts from the pipeline's current drop counter, which may already be above zero when
        // the session joined a running pipeline.
        acumulador_->a = pipeline::novo_acumulador_metricas(
            inscricao_.controles().descartes_pre_encode.load(), relogio_.agora());
    }

    // Holds the transport by shared pointer and not through `this`, so a child task can call it
    // without reaching into the session object.
    auto enviar = EnviarControle([t = transporte_](std::string texto) {
        return t->enviar_texto_controle(std::move(texto));
    });
    // Unlike enviar, this captures `this`: whoever receives it must not call it once the session
    // is destroyed.
    auto tele = EnviarTelemetria(
        [this](std::string_view e, nlohmann::json d) { telemetria(e, std::move(d)); });

    // Has to be made before imagem_, which is built from the object it points to.
    pipeline_imagem_ = pipeline_imagem_de(inscricao_);
    LigacoesImagemConfig li;
    li.pedido_keyframe = inscricao_.pedido_keyframe();
    // The same shared flags and counters go to the video task through lv below; they are how the
    // two sides exchange values without calling each other. Giving one side a different object
    // would cut that link.
    li.keyframe_pendente = keyframe_pendente_;
    li.send_video_ms = send_video_ms_;
    li.frame_age_ms = frame_age_ms_;
    li.contador_quadros = contador_quadros_;
    li.enviar_controle = enviar;
    li.telemetria = tele;
    imagem_ = std::make_unique<ImagemConfigSessao>(relogio_, *pipeline_imagem_, *amb_.teto_rede,
                                                   latencia_, li);
    vigia_ = std::make_unique<VigiaVideo>(
        relogio_,
        LigacoesVigiaVideo{contador_quadros_, conectado_, inscricao_.pedido_keyframe(), tele});
    // This callback receives the session id as an argument, so it goes straight to the ambiente;
    // tele would add sid_ itself and takes no id.
    janela_acumulador_ = acumulador_janela_de(
        acumulador_, inscricao_, sid_, relogio_,
        [amb = &amb_](std::string_view e, std::optional<std::string> s, nlohmann::json d) {
            amb->telemetria(e, std::move(s), std::move(d));
        });
    janela_ = std::make_unique<JanelaMetricas>(relogio_, *janela_acumulador_, [t = transporte_] {
        LeituraContadoresInput l;
        // exchange(0) reads and clears in one atomic step, so an increment made meanwhile falls
        // into the next reading and is not lost. With 7 drops since the last reading this one
        // gives 7, and the next gives 0 if none follow. A counter the transport does not provide
        // leaves its field as initialised.
        if (t->profundidade_maxima_input)
            l.fila_max = t->profundidade_maxima_input->exchange(0);
        if (t->input_descartados)
            l.overflow = t->input_descartados->exchange(0);
        if (t->pointer_descartados)
            l.pointer_descartado = t->pointer_descartados->exchange(0);
        return l;
    });

    LigacoesEnvioVideo lv;
    lv.contador_quadros = contador_quadros_;
    lv.conectado = conectado_;
    lv.keyframe_pendente = keyframe_pendente_;
    lv.pedido_keyframe = inscricao_.pedido_keyframe();
    lv.fluxo_encerrado = fluxo_encerrado_;
    lv.frame_age_ms = frame_age_ms_;
    lv.send_video_ms = send_video_ms_;
    lv.acumulador = acumulador_;
    lv.marcador_input = marcador_;
    lv.escrever = [t = transporte_](std::shared_ptr<const std::vector<std::uint8_t>> d,
                                    std::chrono::nanoseconds n) {
        return t->send_video(std::move(d), n);
    };
    lv.enviar_controle = enviar;
    lv.rastrear = amb_.pipeline.servicos.rastrear_video;
    // The receiver moves into the task, which from here on is the session's only reader of
    // packets.
    iniciar_tarefa(tarefa_video_, "laco_envio_video",
                   laco_envio_video(std::move(pacotes), lv, relogio_));

    // Stored before the cursor task starts, so the task finds a rectangle from its first read.
    retangulo_->gravar(retangulo_inicial_);
    iniciar_tarefa(
        tarefa_cursor_, "laco_cursor",
        laco_cursor(LigacoesCursor{retangulo_, conectado_, amb_.ler_cursor, enviar}, relogio_));

    if (amb_.criar_ganchos) {
        ContextoSessao ctx;
        ctx.session_id = inicio_.session_id;
        ctx.relogio = &relogio_;
        ctx.transporte = transporte_;
        ctx.enviar_controle = enviar;
        ctx.telemetria = tele;
        ctx.emitir = amb_.emitir;
        ctx.retangulo_monitor = retangulo_;
        ctx.marcador_input = marcador_;
        ctx.acumulador = acumulador_;
        ctx.conclusoes = tx_conclusoes_;
        // Uses imagem_ through `this`, so imagem_ must be built before the hooks are created and
        // the hooks must not call this after the session is gone.
        ctx.registrar_input = [this](Relogio::Instante q) { imagem_->registrar_input(q); };
        ganchos_ = amb_.criar_ganchos(std::move(ctx));
    }
    // Without a factory, or when it returns null, a plain GanchosSessao takes its place, so
    // ganchos_ can be used without a null test, as encerrar does.
    if (!ganchos_)
        ganchos_ = std::make_shared<GanchosSessao>();
    aviso_controle_ = std::make_unique<AvisoControleRemoto>(
        amb_.controle_remoto, enviar,
        [this](std::string_view e, const nlohmann::json& c) { emitir(e, c); });
    aviso_controle_->no_inicio();

    imagem_->aplicar_dica_rede();
    // Counts from the instant taken early in the set-up, so the time spent on the set-up is part
    // of this first second.
    iniciar_fontes(inicio_sessao_ + std::chrono::seconds(1));

    MotivoFimSessao motivo;
    // An empty result from passo means carry on. The loop is left only after motivo has been
    // assigned, so the variable needs no initial value.
    for (;;) {
        if (auto m = co_await passo()) {
            motivo = *m;
            break;
        }
    }
    co_await encerrar(motivo);
    co_return motivo;
}

// Ends the session in the reverse sense of the set-up. The sources stop first, while everything
// they may use still exists, then the hooks, then the child tasks.
asio::awaitable<void> SessaoHost::encerrar(MotivoFimSessao motivo) {
    log::info(kAlvoLogHost, "encerrando sessão de host",
              {log::campo("motivo", texto_motivo(motivo))});
    co_await parar_fontes();
    ganchos_->encerrar();
    // Cleared before the tasks are stopped, as the video and cursor tasks both hold this flag and
    // may still run until their cancellation takes effect.
    conectado_->store(false);
    // The two stops run one after the other, and each returns only once its task has ended.
    co_await parar_tarefa(tarefa_video_);
    co_await parar_tarefa(tarefa_cursor_);
    // Comes after both tasks because they write through this transport; closing it earlier would
    // leave them sending on a closed one.
    co_await transporte_->fechar();
    // The subscription is left when the session is dropped (the next member becomes owner).
}

}  // namespace telvix::app
