/*
 * Takes the agent's input from the session's queue to the desktop, split between the control loop
 * and one injection thread. On the loop, a batch is gathered and merged, then each item is
 * decoded, offered to the routes in order and, if none accepts it, sent as a command through a
 * bounded queue. The thread reads that queue in order and owns the injector, so releases, monitor
 * changes and barriers act after the input queued before them. Its outcomes go back through the
 * metrics and marker callbacks and as work posted to the loop. The thread starts in the
 * constructor and ends once the queue's sender is dropped.
 */
#include "host/caminho_input.hpp"

#include "host/controle_mensagens.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <algorithm>
#include <limits>

namespace telvix::app {

namespace {

constexpr std::string_view kAlvo = "telvix_app_lib::host";
constexpr std::size_t kCapacidadeInjecao = 256;

// A coroutine of its own, so that what it uses lives in its frame, not in a lambda's captures.
boost::asio::awaitable<void> enviar_aviso_bloqueio(EnviarControle enviar,
                                                   EnviarTelemetria telemetria,
                                                   AvisoBloqueio aviso) {
    if (aviso.agente && enviar)
        co_await enviar(mensagem_input_bloqueado());
    if (aviso.telemetria && telemetria)
        telemetria("input_bloqueado", nlohmann::json::object());
}

// Bytes that do not decode count as "not a move", so they stay in the batch as an item of their
// own and tratar gets to report them.
bool eh_pointer_move(const std::vector<std::uint8_t>& dados) {
    auto m = input_proto::decodificar_mensagem_input(dados);
    return m && std::holds_alternative<input_proto::PointerMove>(*m);
}

// A negative difference becomes 0 instead of wrapping to a huge value: -5 gives 0, and anything
// above 4294967295 gives 4294967295.
std::uint32_t saturar(std::int64_t v) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t ms_entre(Relogio::Instante a, Relogio::Instante b) {
    return saturar(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

std::uint32_t us_entre(Relogio::Instante a, Relogio::Instante b) {
    return saturar(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
}

// Stops at the maximum, since wrapping to 0 would make a very busy period look idle.
void somar(std::uint32_t& contador) {
    if (contador < std::numeric_limits<std::uint32_t>::max())
        ++contador;
}

}  // namespace

// Callers pass lambdas that hold their locals by reference, so the callback has to run `f` before
// it returns and must not keep it.
void CaminhoInput::metricas(const std::function<void(pipeline::AcumuladorMetricas&)>& f) {
    if (deps_.metricas)
        deps_.metricas(f);
}

// Merging looks at the last item only, so a move never crosses a click or a key: move A, move B,
// button, move C ends as B, button, C, with one merge counted.
bool enfileirar_input_host(LoteInput& lote, transport::ItemInput item) {
    if (!lote.empty() && eh_pointer_move(item.dados) && eh_pointer_move(lote.back().dados)) {
        lote.back() = std::move(item);
        return true;
    }
    lote.push_back(std::move(item));
    return false;
}

// The unsigned difference wraps and its sign decides. With s = 2 and anterior = 4294967295 the
// difference is 3, so s is later; equal numbers give 0 and 5 against 8 gives -3, so neither is
// later.
bool seq_pointer_posterior(std::uint32_t s, std::uint32_t anterior) {
    return static_cast<std::int32_t>(s - anterior) > 0;
}

CaminhoInput::CaminhoInput(DependenciasCaminhoInput deps) : deps_(std::move(deps)) {
    auto [tx, rx] = criar_fila<Comando>(kCapacidadeInjecao);
    comandos_ = std::move(tx);
    // The thread uses `this`, so it has to be joined before the members go away. The shared_ptr
    // keeps the closure copyable and lets its body move the receiver out although the lambda is
    // not mutable.
    thread_ = iniciar_thread("telvix-injecao",
                             [this, rx = std::make_shared<Receptor<Comando>>(std::move(rx))] {
                                 laco_injecao(std::move(*rx));
                             });
}

CaminhoInput::~CaminhoInput() {
    encerrar();
}

void CaminhoInput::encerrar() {
    comandos_ = Remetente<Comando>();  // the thread drains what is queued, releases and ends
    // The sender has to be dropped before this join, because the thread leaves its loop only when
    // the queue yields nothing more. The joinable() test lets the destructor run after an explicit
    // call.
    if (thread_.joinable())
        thread_.join();
}

void CaminhoInput::aguardar_injecoes() {
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    // The promise is fulfilled when the thread reaches the barrier. If the send fails nobody would
    // fulfil it, so there is no wait.
    if (comandos_.send_bloqueante(Barreira{p}))
        f.wait();
}

boost::asio::awaitable<void> CaminhoInput::monitor_trocado(
    std::optional<input::RetanguloMonitor> monitor) {
    // Returning means the change is queued, not done: input queued earlier is still injected with
    // the old monitor.
    co_await comandos_.send(TrocarMonitor{monitor});
}

boost::asio::awaitable<void> CaminhoInput::soltar_tudo() {
    co_await comandos_.send(Soltar{});
}

boost::asio::awaitable<void> CaminhoInput::processar_lote_input(transport::ItemInput primeiro) {
    LoteInput lote;
    lote.push_back(std::move(primeiro));
    std::uint64_t fundidos = 0;
    // Everything waiting is gathered before the first co_await, as moves can merge only while they
    // sit side by side in the batch. Without the callback the batch is just `primeiro`.
    while (deps_.proximo_sem_esperar) {
        auto item = deps_.proximo_sem_esperar();
        if (!item)
            break;
        if (enfileirar_input_host(lote, std::move(*item)))
            ++fundidos;
    }
    if (fundidos != 0 && deps_.pointer_descartados)
        deps_.pointer_descartados->fetch_add(fundidos);
    while (!lote.empty()) {
        auto item = std::move(lote.front());
        lote.pop_front();
        co_await tratar(std::move(item));
    }
}

boost::asio::awaitable<void> CaminhoInput::tratar(transport::ItemInput item) {
    Relogio& relogio = *deps_.relogio;
    // Measured before any handling, so it covers only the time spent queued. Probes are counted
    // here too, as events as well as pings.
    const auto espera = ms_entre(item.recebido_em, relogio.agora());
    metricas([&](pipeline::AcumuladorMetricas& a) {
        a.amostrar(a.input_espera_ms, espera);
        somar(a.eventos_delta);
    });
    const auto& d = item.dados;
    if (d.size() == 5 && d[0] == 7) {  // latency probe: answered at once, never injected
        // The sequence number is little-endian: bytes 7, 1, 2, 0, 0 give 1 + 2 * 256 = 513.
        const std::uint32_t seq = std::uint32_t{d[1]} | std::uint32_t{d[2]} << 8 |
                                  std::uint32_t{d[3]} << 16 | std::uint32_t{d[4]} << 24;
        metricas([](pipeline::AcumuladorMetricas& a) { somar(a.pings_delta); });
        const auto t0 = relogio.agora();
        if (deps_.enviar_controle)
            co_await deps_.enviar_controle(mensagem_input_ack(seq));
        const auto envio = ms_entre(t0, relogio.agora());
        metricas([&](pipeline::AcumuladorMetricas& a) { a.amostrar(a.ack_envio_ms, envio); });
        co_return;
    }

    // A decoding error is kept rather than acted on here: the routes get the raw bytes first, and
    // the warning comes only when none of them accepts the message.
    auto mensagem = input_proto::decodificar_mensagem_input(d);
    if (mensagem) {
        // Pointer moves are left out because they register as input further down, after the stale
        // check; a dropped move must not count as recent input.
        const bool interacao = std::visit(
            [](const auto& m) {
                using T = std::decay_t<decltype(m)>;
                return std::is_same_v<T, input_proto::MouseMove> ||
                       std::is_same_v<T, input_proto::MouseButton> ||
                       std::is_same_v<T, input_proto::MouseWheel> ||
                       std::is_same_v<T, input_proto::Key>;
            },
            *mensagem);
        if (const auto* p = std::get_if<input_proto::PointerMove>(&*mensagem)) {
            // Checked before the routes, so one order holds whichever of them takes the move.
            // After 10, another 10 or a 9 ends here and 11 goes on; the first move has nothing to
            // be compared with.
            if (ultimo_seq_pointer_ && !seq_pointer_posterior(p->seq, *ultimo_seq_pointer_))
                co_return;  // stale: an older move overtaken by a newer one
            ultimo_seq_pointer_ = p->seq;
            if (deps_.registrar_input)
                deps_.registrar_input(relogio.agora());
        } else if (interacao && deps_.registrar_input) {
            deps_.registrar_input(relogio.agora());
        }
    }

    for (const RotaInput* rota : {&deps_.trava, &deps_.ajudante}) {
        if (!*rota)
            continue;
        const auto t0 = relogio.agora();
        // The route receives a copy of the bytes, so a refusal leaves them intact for the next
        // route and the decoded message intact for the injector.
        const DestinoRota destino = co_await (*rota)(d, OrigemInput::Agente);
        if (destino == DestinoRota::SemRota)
            continue;
        const auto duracao = ms_entre(t0, relogio.agora());
        metricas([&](pipeline::AcumuladorMetricas& a) {
            // The time is sampled for the helper alone, even when it refuses; the count goes up
            // for either route, but only on acceptance.
            if (rota == &deps_.ajudante)
                a.amostrar(a.roteado_ms, duracao);
            if (destino == DestinoRota::Aceito)
                somar(a.roteado_delta);
        });
        if (destino == DestinoRota::Aceito)
            co_return;
    }

    if (!mensagem) {
        if (auto n = aviso_invalido_.permitir(relogio.agora()))
            log::warn(kAlvo, "evento de input inválido",
                      {log::exibir("erro", input_proto::exibir_erro_protocolo(mensagem.error())),
                       log::campo("suprimidos", *n)});
        co_return;
    }
    // Waits only while the injection thread is a whole queue behind.
    co_await comandos_.send(Injetar{std::move(*mensagem), item.recebido_em});
}

boost::asio::awaitable<void> CaminhoInput::injetar_do_host(
    std::vector<input_proto::MensagemInput> mensagens) {
    for (auto& m : mensagens) {
        bool roteada = false;
        for (const RotaInput* rota : {&deps_.trava, &deps_.ajudante}) {
            if (!*rota)
                continue;
            auto dados = input_proto::codificar_mensagem_input(m);
            const DestinoRota destino = co_await (*rota)(std::move(dados), OrigemInput::Host);
            if (destino == DestinoRota::SemRota)
                continue;
            // The first active route settles it, unlike in tratar: if the lock route refuses, the
            // helper is not asked and the key goes to the session's injector.
            roteada = destino == DestinoRota::Aceito;
            break;
        }
        if (!roteada)
            co_await comandos_.send(Injetar{std::move(m), deps_.relogio->agora(), false});
    }
}

void CaminhoInput::laco_injecao(Receptor<Comando> rx) {
    std::shared_ptr<input::SaidaInput> saida;
    if (deps_.criar_saida)
        saida = deps_.criar_saida();
    if (!saida)
        log::error(kAlvo, "injeção de input indisponível nesta sessão");
    auto injetor = std::make_unique<input::InjetorInput>(saida, deps_.monitor);
    Relogio& relogio = *deps_.relogio;
    // The loop runs even without a sink, so barriers are still answered and senders do not end up
    // waiting on a full queue.
    while (auto cmd = rx.recv_bloqueante()) {
        if (auto* b = std::get_if<Barreira>(&*cmd)) {
            b->feito->set_value();
        } else if (std::holds_alternative<Soltar>(*cmd)) {
            const auto teclas = injetor->teclas().size();
            const auto botoes = injetor->botoes().size();
            if (teclas + botoes == 0)
                continue;
            if (auto r = injetor->liberar_tudo(); !r)
                log::warn(kAlvo, "liberar input do atendente calado",
                          {log::exibir("erro", r.error().texto())});
            else
                log::info(kAlvo, "teclas e botões do atendente soltos",
                          {log::campo("teclas", teclas), log::campo("botoes", botoes)});
        } else if (auto* t = std::get_if<TrocarMonitor>(&*cmd)) {
            // Assignment alone would build the new injector before destroying the old one; the
            // explicit reset puts the old one's releases first.
            injetor.reset();  // releases what the old one held
            injetor = std::make_unique<input::InjetorInput>(saida, t->monitor);
        } else {
            auto& inj = std::get<Injetar>(*cmd);
            // The desktop shares its screen only: nothing would land, and the agent and the
            // person were told so (not that a protected window holds the input).
            if (saida && !saida->controle_permitido())
                continue;
            const auto t0 = relogio.agora();
            auto r = injetor->injetar(inj.mensagem);
            const auto t1 = relogio.agora();
            if (!inj.do_agente) {  // the paste keys: no metrics, marker or input_bloqueado
                if (!r)
                    log::warn(kAlvo, "falha ao colar no cliente",
                              {log::exibir("erro", r.error().texto())});
                continue;
            }
            // Input received at 100 ms and injected from 112.0 to 112.4 ms samples 400 in
            // injecao_us and 12 in input_ate_injecao_ms, which also includes the wait in the
            // queue.
            metricas([&](pipeline::AcumuladorMetricas& a) {
                a.amostrar(a.injecao_us, us_entre(t0, t1));
                a.amostrar(a.input_ate_injecao_ms, ms_entre(inj.recebido_em, t1));
                somar(r ? a.local_sucesso_delta : a.falhou_delta);
            });
            if (r) {
                // Only successful injections take a number. After 4294967295 the counter wraps to
                // 0 and is moved on to 1, keeping 0 out of the markers.
                if (++seq_marcador_ == 0)
                    seq_marcador_ = 1;
                if (deps_.marcar)
                    deps_.marcar(seq_marcador_, inj.recebido_em, t1);
            } else {
                if (auto n = aviso_falha_.permitir(t1))
                    log::warn(
                        kAlvo, "falha ao injetar input (janela protegida/UIPI?)",
                        {log::exibir("erro", r.error().texto()), log::campo("suprimidos", *n)});
                avisar_bloqueio(t1);
            }
        }
    }
    injetor.reset();  // the session ends: nothing stays pressed
}

void CaminhoInput::avisar_bloqueio(Relogio::Instante agora) {
    AvisoBloqueio aviso;
    // Each limit has its own clock, which moves only when its notice is granted. Failures at 0, 2,
    // 3 and 61 s tell the agent at 0, 3 and 61, and telemetry at 0 and 61.
    if (!ultimo_aviso_bloqueio_ || agora - *ultimo_aviso_bloqueio_ >= std::chrono::seconds(3)) {
        ultimo_aviso_bloqueio_ = agora;
        aviso.agente = true;
    }
    if (!ultima_telemetria_bloqueio_ ||
        agora - *ultima_telemetria_bloqueio_ >= std::chrono::seconds(60)) {
        ultima_telemetria_bloqueio_ = agora;
        aviso.telemetria = true;
    }
    if (!(aviso.agente || aviso.telemetria) || !deps_.no_laco)
        return;
    // The work holds copies of the callbacks and not `this`, so it can still run on the loop after
    // this object is gone.
    deps_.no_laco([enviar = deps_.enviar_controle, telemetria = deps_.telemetria, aviso] {
        return enviar_aviso_bloqueio(enviar, telemetria, aviso);
    });
}

}  // namespace telvix::app
