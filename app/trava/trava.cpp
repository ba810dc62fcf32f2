/*
 * Runs the input lock on its own thread and gives the host a handle to feed it. iniciar_trava
 * creates a command queue, a one-slot reply queue and a shared reason cell, starts laco_trava and
 * waits for its reply. From then on the handle only queues commands, and the lock thread alone
 * touches the blocker and the injector. The lock ends when the handle closes the queue or when the
 * thread stops by itself, in which case it normally stores a reason before closing its end.
 * Dropping the handle joins the thread.
 */
#include "trava/trava.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace telvix::app {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kAlvo = "telvix_app_lib::trava";

// Bytes that cannot be decoded count as no movement: they take the waiting path in enviar_input
// and are rejected later by the lock thread.
bool eh_movimento(const std::vector<std::uint8_t>& dados) {
    auto m = input_proto::decodificar_mensagem_input(dados);
    return m && (std::holds_alternative<input_proto::MouseMove>(*m) ||
                 std::holds_alternative<input_proto::PointerMove>(*m));
}

// Gives the input back whenever the lock thread leaves, normally or by unwinding.
class GuardaBloqueio {
  public:
    // Keeps only a reference, so the blocker must be declared before the guard. Create it only
    // after bloquear() has returned 0, since the destructor unblocks unconditionally.
    explicit GuardaBloqueio(input::BloqueioEntrada& b) : b_(b) {}
    ~GuardaBloqueio() {
        b_.desbloquear();
        log::info(kAlvo, "trava de entrada liberada");
    }
    GuardaBloqueio(const GuardaBloqueio&) = delete;
    GuardaBloqueio& operator=(const GuardaBloqueio&) = delete;

  private:
    input::BloqueioEntrada& b_;
};

// What the thread takes over in one move. The reason cell is shared with the handle, and
// deps.relogio is a borrowed pointer that must outlive the thread.
struct ArgsLaco {
    Receptor<ComandoTrava> comandos;
    Remetente<std::uint32_t> resposta;
    std::shared_ptr<std::atomic<std::uint8_t>> motivo;
    std::optional<input::RetanguloMonitor> monitor;
    DependenciasTrava deps;
};

// The release store pairs with the acquire load in motivo(). It comes before the queue is closed,
// so the reason is already in place when encerrada() turns true.
void encerrar_com(std::atomic<std::uint8_t>& celula, MotivoFimTrava m) {
    celula.store(static_cast<std::uint8_t>(m), std::memory_order_release);
}

// Body of the lock thread: prepare, block, reply once, then loop until something ends it. The
// arguments are taken by value, so the queue ends go away on every exit, including an exception.
// The declaration order of bloqueio, guarda and injetor matters, because they are destroyed in
// reverse.
void laco_trava(ArgsLaco a) {
    Relogio& relogio = a.deps.relogio ? *a.deps.relogio : RelogioReal::instancia();
    // The sink is created before anything is blocked, so a machine that cannot inject is never
    // locked. A missing factory counts as a null result.
    auto saida = a.deps.criar_saida ? a.deps.criar_saida() : nullptr;
    auto bloqueio = a.deps.criar_bloqueio ? a.deps.criar_bloqueio() : nullptr;
    if (!saida || !bloqueio) {
        log::warn(kAlvo, "BlockInput recusado pelo Windows",
                  {log::campo("erro_windows", input::ERRO_BLOQUEIO_SEM_DISPLAY)});
        (void)a.resposta.try_send(input::ERRO_BLOQUEIO_SEM_DISPLAY);
        return;
    }
    // The code goes to the caller unchanged. Returning before the guard exists means a refused
    // lock is never "unblocked".
    if (const std::uint32_t erro = bloqueio->bloquear(); erro != 0) {
        log::warn(kAlvo, "BlockInput recusado pelo Windows", {log::campo("erro_windows", erro)});
        (void)a.resposta.try_send(erro);
        return;
    }
    GuardaBloqueio guarda(*bloqueio);
    log::info(kAlvo, "trava de entrada ativa");
    // The pulse window starts when the lock is reported armed, not when this thread gets to
    // its loop: the session counts from its answer.
    auto ultimo_pulso = relogio.agora();
    (void)a.resposta.try_send(0u);
    a.resposta.reset();

    // Declared after the guard: held keys and buttons go up before the input comes back.
    input::InjetorInput injetor(std::move(saida), a.monitor);
    auto& celula = *a.motivo;
    // Each pass checks the desktop, new devices and the age of the heartbeat before taking one
    // command. The wait is bounded, so the checks also run when nothing arrives, by default about
    // once a second.
    for (;;) {
        if (!bloqueio->desktop_entrada_acessivel()) {
            if (bloqueio->sessao_perdida()) {
                log::info(kAlvo, "sessão gráfica perdida: trava encerrada");
                encerrar_com(celula, MotivoFimTrava::SessaoPerdida);
            } else {
                log::info(kAlvo, "área de trabalho segura (Ctrl+Alt+Del/UAC): trava encerrada");
                encerrar_com(celula, MotivoFimTrava::AreaSegura);
            }
            break;
        }
        // a keyboard or mouse plugged in meanwhile is locked out too
        if (const std::uint32_t erro = bloqueio->incluir_novos(); erro != 0)
            log::warn(kAlvo, "dispositivo novo ficou fora da trava",
                      {log::campo("erro_windows", erro)});
        // The cast drops fractions: 9.9 s gives 9 and goes on, 10.0 s ends the lock. A heartbeat
        // still waiting in the queue does not help once this check fails.
        if (std::chrono::duration_cast<std::chrono::seconds>(relogio.agora() - ultimo_pulso) >=
            std::chrono::seconds(10)) {
            log::warn(kAlvo, "trava liberada por falta de pulso do atendente");
            encerrar_com(celula, MotivoFimTrava::PulsoAusente);
            break;
        }
        auto cmd = a.comandos.recv_bloqueante_por(a.deps.espera_comando);
        // Empty means either that the wait ran out or that the queue has ended; terminou() tells
        // them apart. An end by the host leaves the cell at 0, so motivo() has nothing to report.
        if (!cmd) {
            if (a.comandos.terminou())
                break;  // the host closed the channel
            continue;
        }
        if (std::holds_alternative<PulsoTrava>(*cmd)) {
            // Counted from when the heartbeat is taken, not from when it was sent. Input messages
            // do not renew the window.
            ultimo_pulso = relogio.agora();
            continue;
        }
        if (std::holds_alternative<SoltarTrava>(*cmd)) {
            if (auto r = injetor.liberar_tudo(); !r)
                log::warn(kAlvo, "falha ao soltar teclas com a trava ativa",
                          {log::exibir("erro", r.error().texto())});
            continue;
        }
        // The other two alternatives were handled above, so std::get cannot throw here.
        const auto& dados = std::get<InputTrava>(*cmd).dados;
        auto msg = input_proto::decodificar_mensagem_input(dados);
        if (!msg) {
            log::warn(kAlvo, "input inválido com a trava ativa",
                      {log::exibir("erro", input_proto::exibir_erro_protocolo(msg.error()))});
            continue;
        }
        // Unlike a message that cannot be decoded, a failed injection ends the lock: the local
        // input is blocked, and nobody could operate the machine.
        if (auto r = injetor.injetar(*msg); !r) {
            log::warn(kAlvo, "injeção falhou com a trava ativa; desarmando",
                      {log::exibir("erro", r.error().texto())});
            encerrar_com(celula, MotivoFimTrava::InjecaoFalhou);
            break;
        }
    }
    // Closed first, so senders get Encerrada while the held keys go up. The release below still
    // runs before the guard unblocks.
    a.comandos.close();
    if (auto r = injetor.liberar_tudo(); !r)
        log::warn(kAlvo, "falha ao soltar teclas ao liberar a trava",
                  {log::exibir("erro", r.error().texto())});
}

}  // namespace

// A switch instead of a cast, so a byte such as 5 gives no reason rather than an enum value
// without a name.
std::optional<MotivoFimTrava> motivo_fim_trava(std::uint8_t celula) {
    switch (celula) {
        case 1:
            return MotivoFimTrava::InjecaoFalhou;
        case 2:
            return MotivoFimTrava::PulsoAusente;
        case 3:
            return MotivoFimTrava::AreaSegura;
        case 4:
            return MotivoFimTrava::SessaoPerdida;
        default:
            return std::nullopt;
    }
}

std::string_view texto_motivo_fim(MotivoFimTrava motivo) {
    switch (motivo) {
        case MotivoFimTrava::InjecaoFalhou:
            return "injecao_bloqueada";
        case MotivoFimTrava::PulsoAusente:
            return "pulso_ausente";
        case MotivoFimTrava::AreaSegura:
            return "ctrl_alt_del";
        case MotivoFimTrava::SessaoPerdida:
            return "sessao_grafica_perdida";
    }
    return "";
}

std::string exibir_motivo_fim(std::optional<MotivoFimTrava> motivo) {
    if (!motivo)
        return "None";
    switch (*motivo) {
        case MotivoFimTrava::InjecaoFalhou:
            return "Some(InjecaoFalhou)";
        case MotivoFimTrava::PulsoAusente:
            return "Some(PulsoAusente)";
        case MotivoFimTrava::AreaSegura:
            return "Some(AreaSegura)";
        case MotivoFimTrava::SessaoPerdida:
            return "Some(SessaoPerdida)";
    }
    return "None";
}

// Stops the current lock first: assigning over a joinable std::thread would terminate the program.
// Without the self check, a self-move would stop its own lock.
TravaLocal& TravaLocal::operator=(TravaLocal&& o) noexcept {
    if (this != &o) {
        parar();
        canal_ = std::move(o.canal_);
        motivo_ = std::move(o.motivo_);
        relogio_ = o.relogio_;
        prazo_envio_ = o.prazo_envio_;
        thread_ = std::move(o.thread_);
    }
    return *this;
}

TravaLocal::~TravaLocal() {
    parar();
}

// The order matters: closing the queue is what makes the loop leave, and joining first could wait
// until the heartbeat runs out. Does nothing to a thread already joined or moved away. Must not
// run on the lock thread, which cannot join itself.
void TravaLocal::parar() {
    canal_.reset();
    if (thread_.joinable())
        thread_.join();
}

EnvioTrava TravaLocal::pulsar() {
    auto r = canal_.try_send(ComandoTrava{PulsoTrava{}});
    if (r)
        return EnvioTrava::Aceito;
    return r.error() == ErroEnvio::Cheia ? EnvioTrava::Descartado : EnvioTrava::Encerrada;
}

EnvioTrava TravaLocal::soltar() {
    auto r = canal_.try_send(ComandoTrava{SoltarTrava{}});
    if (r)
        return EnvioTrava::Aceito;
    return r.error() == ErroEnvio::Cheia ? EnvioTrava::Descartado : EnvioTrava::Encerrada;
}

// The coroutine reads members when it first runs, so the handle must still exist then. After the
// wait it uses only locals.
boost::asio::awaitable<EnvioTrava> TravaLocal::enviar_input(std::vector<std::uint8_t> dados) {
    // A lost move costs little, but a lost key release would leave a key down, so only moves skip
    // the wait.
    if (eh_movimento(dados)) {
        auto r = canal_.try_send(ComandoTrava{InputTrava{std::move(dados)}});
        if (r)
            co_return EnvioTrava::Aceito;
        co_return r.error() == ErroEnvio::Cheia ? EnvioTrava::Descartado : EnvioTrava::Encerrada;
    }
    if (canal_.is_closed())
        co_return EnvioTrava::Encerrada;
    // A copy of the sender keeps the send valid even if the handle is moved or dropped while this
    // coroutine waits.
    Remetente<ComandoTrava> canal = canal_;
    ComandoTrava cmd{InputTrava{std::move(dados)}};
    Relogio* relogio = relogio_ ? relogio_ : &RelogioReal::instancia();
    auto envio = canal.send_ate(std::move(cmd), *relogio, prazo_envio_);
    auto r = co_await std::move(envio);
    if (r)
        co_return EnvioTrava::Aceito;
    co_return r.error() == ErroEnvio::Fechada ? EnvioTrava::Encerrada : EnvioTrava::Descartado;
}

std::optional<MotivoFimTrava> TravaLocal::motivo() const {
    // The cell pointer is null in a moved-from handle.
    return motivo_ ? motivo_fim_trava(motivo_->load(std::memory_order_acquire)) : std::nullopt;
}

bool TravaLocal::encerrada() const {
    return canal_.is_closed();
}

// Blocks the calling thread until the reply or the deadline, and on failure also until the thread
// is joined. A thread that arms after the deadline finds the queue closed and unblocks by itself.
std::expected<TravaLocal, std::uint32_t> iniciar_trava(
    std::optional<input::RetanguloMonitor> monitor, DependenciasTrava deps) {
    auto [tx, rx] = criar_fila<ComandoTrava>(CAPACIDADE_CANAL_TRAVA);
    auto [tx_resp, rx_resp] = criar_fila<std::uint32_t>(1);
    TravaLocal t;
    t.canal_ = std::move(tx);
    t.motivo_ = std::make_shared<std::atomic<std::uint8_t>>(0);
    t.relogio_ = deps.relogio;
    t.prazo_envio_ = deps.prazo_envio;
    // Read now, because deps is moved away in the next statement.
    const auto prazo = deps.prazo_arme;
    auto args = std::make_shared<ArgsLaco>(
        ArgsLaco{std::move(rx), std::move(tx_resp), t.motivo_, monitor, std::move(deps)});
    try {
        t.thread_ = iniciar_thread("telvix-trava", [args] { laco_trava(std::move(*args)); });
    } catch (const std::system_error&) {
        return std::unexpected(ERRO_TRAVA_SEM_RESPOSTA);
    }
    // Leaves the thread as the sole owner of the arguments.
    args.reset();
    auto resposta = rx_resp.recv_bloqueante_por(prazo);
    // No reply gives ERRO_TRAVA_SEM_RESPOSTA; a refusal keeps its own code, so 5 comes back as 5.
    if (!resposta || *resposta != 0) {
        t.parar();  // closes the channel; the thread gives back what it blocked
        return std::unexpected(resposta ? *resposta : ERRO_TRAVA_SEM_RESPOSTA);
    }
    return t;
}

}  // namespace telvix::app
