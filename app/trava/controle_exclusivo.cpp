/*
 * Keeps track of the lock that holds local input back, which lives either in this process or in a
 * helper reached over a queue. The tratar_ methods react to requests and answers, reporting state
 * as JSON messages through one port and as events through another. Gaining the helper takes two
 * steps: tratar_responder_admin stores a pending link, and tratar_resultado_elevacao makes it the
 * active one or drops it. vigiar_trava notices locks that ended by themselves, while the two
 * routes feed input to whichever side is active. The members have no lock of their own, so calls
 * must not run at once on different threads.
 */
#include "trava/controle_exclusivo.hpp"

#include <telvix/core/log.hpp>
#include <telvix/input/bloqueio_entrada.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace telvix::app {

namespace {

constexpr std::string_view kAlvo = "telvix_app_lib::host";
constexpr std::string_view kInicio = "telvix:trava_inicio";
constexpr std::string_view kFim = "telvix:trava_fim";

nlohmann::json msg(std::string_view t) {
    return nlohmann::json{{"t", t}};
}
nlohmann::json exclusivo(bool on) {
    return nlohmann::json{{"t", "exclusivo"}, {"on", on}};
}
// For a lock that was on and has ended, while recusado below is for one that could not be turned
// on.
nlohmann::json caiu(std::string_view motivo) {
    return nlohmann::json{{"t", "exclusivo_caiu"}, {"motivo", motivo}};
}
nlohmann::json recusado(std::string_view motivo) {
    return nlohmann::json{{"t", "exclusivo_recusado"}, {"motivo", motivo}};
}
// A Wayland desktop has no way to keep its own keyboard and mouse out: the agent is told so,
// rather than that the system refused.
std::string_view motivo_recusa(std::uint32_t erro) {
    // Any code other than the Wayland one gets the general refusal, including the one used when no
    // port can start a lock.
    return erro == input::ERRO_BLOQUEIO_WAYLAND ? "wayland_sem_trava" : "windows_recusou";
}

}  // namespace

// The clock is read from p_ because portas has already been moved from, so p_ has to be declared
// before relogio_. A clock passed in is not owned and must outlive this object.
ControleExclusivo::ControleExclusivo(PortasControleExclusivo portas)
    : p_(std::move(portas)), relogio_(p_.relogio ? p_.relogio : &RelogioReal::instancia()) {
    // One slot is enough: the sender goes to iniciar_ajudante, and tratar_responder_admin starts
    // no second helper while a link is pending or active.
    auto [tx, rx] = criar_fila<bool>(1);
    resultados_tx_ = std::move(tx);
    resultados_rx_ = std::move(rx);
}

// The outcome of the send is dropped, so a failed message doesn't stop the state change around it.
// Without a port nothing is sent.
boost::asio::awaitable<void> ControleExclusivo::enviar(nlohmann::json m) {
    if (p_.enviar) {
        std::string texto = m.dump();
        (void)co_await p_.enviar(std::move(texto));
    }
}

void ControleExclusivo::emitir(std::string_view evento) {
    if (p_.emitir)
        p_.emitir(evento);
}

boost::asio::awaitable<bool> ControleExclusivo::trava_ajudante(bool ligar) {
    co_return co_await enviar_trava_ajudante(ligacao_ajudante_, ligar, *relogio_);
}

boost::asio::awaitable<void> ControleExclusivo::trava_perdida(bool do_input) {
    // Read before the reset below, which destroys the lock and the reason with it.
    auto motivo = trava_local_ ? trava_local_->motivo() : std::nullopt;
    if (do_input)
        log::warn(kAlvo, "trava não aceitou o input; liberando",
                  {log::exibir("motivo", exibir_motivo_fim(motivo))});
    // Cleared before the first co_await, so code that runs while the message is being sent no
    // longer sees the dead lock.
    trava_local_.reset();
    if (motivo)
        co_await enviar(caiu(texto_motivo_fim(*motivo)));
    else
        co_await enviar(exclusivo(false));
    emitir(kFim);
}

boost::asio::awaitable<void> ControleExclusivo::tratar_exclusivo(const nlohmann::json& m) {
    auto on = m.find("on");
    // A missing or non-boolean "on" counts as off, so a malformed request releases the lock
    // instead of arming it.
    const bool armar = on != m.end() && on->is_boolean() && on->get<bool>();
    // Turning off is answered even when nothing was locked, so repeating it does no harm. The
    // helper flag is cleared whatever the helper replies.
    if (!armar) {
        trava_local_.reset();
        if (ligacao_ajudante_)
            (void)co_await trava_ajudante(false);
        trava_no_ajudante_ = false;
        co_await enviar(exclusivo(false));
        emitir(kFim);
        co_return;
    }
    // While the helper is starting, a new lock is refused, because the handover decides where the
    // lock will live.
    if (ligacao_ajudante_pendente_) {
        co_await enviar(recusado("admin_ativo"));
        co_return;
    }
    // Once the helper is connected the lock is armed there, and a refusal doesn't fall back to a
    // local lock.
    if (ligacao_ajudante_ && !trava_no_ajudante_) {
        trava_no_ajudante_ = co_await trava_ajudante(true);
        if (trava_no_ajudante_) {
            emitir(kInicio);
            co_await enviar(exclusivo(true));
        } else {
            co_await enviar(recusado("windows_recusou"));
        }
        co_return;
    }
    // Already locked on one side: the repeated request gets no message and no event.
    if (trava_local_ || trava_no_ajudante_)
        co_return;
    // The monitor is the one the session captures; it hands it over with monitor_trocado.
    auto r =
        p_.iniciar_trava
            ? p_.iniciar_trava(monitor_)
            : std::expected<TravaLocal, std::uint32_t>(std::unexpected(ERRO_TRAVA_SEM_RESPOSTA));
    // Zero stands for success, and the telemetry below relies on that.
    const std::uint32_t erro = r ? 0u : r.error();
    if (r) {
        trava_local_.emplace(std::move(*r));
        emitir(kInicio);
        co_await enviar(exclusivo(true));
    } else {
        co_await enviar(recusado(motivo_recusa(erro)));
    }
    if (p_.telemetria)
        p_.telemetria("controle_exclusivo", {{"ativou", erro == 0}, {"erro_windows", erro}});
}

boost::asio::awaitable<void> ControleExclusivo::tratar_pulso() {
    if (!trava_local_) {
        // A lock in the helper hears the heartbeat too, so it ends when the agent is gone.
        if (trava_no_ajudante_ && ligacao_ajudante_)
            (void)enviar_pulso_ajudante(ligacao_ajudante_);
        co_return;
    }
    // The pulse doubles as a check: a lock that has already ended answers Encerrada and is cleaned
    // up here without waiting for vigiar_trava.
    if (trava_local_->pulsar() == EnvioTrava::Encerrada)
        co_await trava_perdida(false);
}

boost::asio::awaitable<void> ControleExclusivo::tratar_solicitar_admin() {
    if (ligacao_ajudante_) {
        co_await enviar(msg("admin_ativo"));
        co_return;
    }
    // Raised before the event, so the window is already in front when the request appears.
    if (p_.janela_no_topo)
        p_.janela_no_topo();
    if (p_.marcar_pedido_admin)
        p_.marcar_pedido_admin();
    emitir("telvix:pedido_admin");
}

boost::asio::awaitable<void> ControleExclusivo::tratar_responder_admin(
    bool permitir, std::optional<input::RetanguloMonitor> monitor) {
    if (!permitir) {
        co_await enviar(msg("admin_recusado"));
        co_return;
    }
    if (ligacao_ajudante_ || ligacao_ajudante_pendente_)
        co_return;
    // Remembers that a lock was on, so tratar_resultado_elevacao can arm it again in the helper.
    // Until then the flag means a lock to be restored, not one that is active.
    trava_no_ajudante_ = trava_local_.has_value();
    // No end event is emitted, because the lock is meant to continue in the helper. If the start
    // fails, tratar_resultado_elevacao emits it.
    trava_local_.reset();
    co_await enviar(msg("admin_uac"));
    // The monitor given with the answer comes first, then the one last announced by the session,
    // then a default rectangle.
    if (p_.iniciar_ajudante)
        ligacao_ajudante_pendente_ = p_.iniciar_ajudante(
            monitor.value_or(monitor_.value_or(input::RetanguloMonitor{})), resultados_tx_);
}

boost::asio::awaitable<void> ControleExclusivo::tratar_liberar_trava() {
    const bool era_local = trava_local_.has_value();
    trava_local_.reset();
    bool era_no_ajudante = false;
    if (trava_no_ajudante_) {
        era_no_ajudante = true;
        // With a link, the helper's answer decides whether a lock was released. Without one, a
        // lock waiting for the handover counts as released.
        if (ligacao_ajudante_)
            era_no_ajudante = co_await trava_ajudante(false);
    }
    trava_no_ajudante_ = false;
    // The message goes out only if there was a lock to release, while the end event below is
    // emitted in either case.
    if (era_local || era_no_ajudante) {
        log::info(
            kAlvo, "trava liberada pelo aviso do cliente",
            {log::campo("era_local", era_local), log::campo("era_no_ajudante", era_no_ajudante)});
        co_await enviar(caiu("cliente_liberou"));
        if (p_.telemetria)
            p_.telemetria("controle_exclusivo_caiu", {{"motivo", "cliente_liberou"}});
    }
    emitir(kFim);
}

boost::asio::awaitable<void> ControleExclusivo::tratar_resultado_elevacao(bool ok) {
    if (ok) {
        ligacao_ajudante_ = std::move(ligacao_ajudante_pendente_);
        // A moved-from sender need not be empty, and a leftover would look like a helper that is
        // still starting.
        ligacao_ajudante_pendente_.reset();
        co_await enviar(msg("admin_ativo"));
        // Restores the lock dropped at the start of the handover. The flag then takes the helper's
        // answer and describes a real lock again.
        if (trava_no_ajudante_) {
            trava_no_ajudante_ = co_await trava_ajudante(true);
            if (trava_no_ajudante_) {
                co_await enviar(exclusivo(true));
            } else {
                emitir(kFim);
                co_await enviar(exclusivo(false));
            }
        }
        co_return;
    }
    ligacao_ajudante_pendente_.reset();
    // The local lock was already given up for the handover, so both sides are told that it is over
    // before the refusal is sent.
    if (trava_no_ajudante_) {
        trava_no_ajudante_ = false;
        co_await enviar(exclusivo(false));
        emitir(kFim);
    }
    co_await enviar(msg("admin_recusado"));
}

boost::asio::awaitable<void> ControleExclusivo::vigiar_trava() {
    if (trava_local_) {
        // A reason is present only once the lock has ended by itself, so a working lock passes
        // through untouched.
        if (auto motivo = trava_local_->motivo()) {
            trava_local_.reset();
            log::warn(kAlvo, "trava desarmou sozinha; avisando os dois lados");
            co_await enviar(caiu(texto_motivo_fim(*motivo)));
            emitir(kFim);
            if (p_.telemetria)
                p_.telemetria("controle_exclusivo_caiu", {{"motivo", texto_motivo_fim(*motivo)}});
        }
    }
    if (trava_no_ajudante_ && ligacao_ajudante_ && p_.desktop_entrada_acessivel &&
        !p_.desktop_entrada_acessivel()) {
        // Cleared before the co_await, so another check that runs meanwhile doesn't report the
        // same loss twice.
        trava_no_ajudante_ = false;
        (void)co_await trava_ajudante(false);
        const bool perdida = p_.sessao_grafica_perdida && p_.sessao_grafica_perdida();
        if (perdida)
            log::info(kAlvo, "sessão gráfica perdida com a trava no ajudante; estado alinhado");
        else
            log::info(kAlvo, "Ctrl+Alt+Del com a trava no ajudante; estado alinhado");
        co_await enviar(caiu(perdida ? "sessao_grafica_perdida" : "ctrl_alt_del"));
        emitir(kFim);
    }
}

boost::asio::awaitable<void> ControleExclusivo::monitor_trocado(
    std::optional<input::RetanguloMonitor> r) {
    // Stored even when empty, since the next local lock is started with this value.
    monitor_ = r;
    if (ligacao_ajudante_ && r) {
        // Sends through a copy, because the member may be reset while this coroutine waits, for up
        // to one second.
        Remetente<RegistroAjudante> link = ligacao_ajudante_;
        auto registro = registro_monitor(*r);
        auto envio = link.send_ate(std::move(registro), *relogio_, std::chrono::seconds(1));
        auto res = co_await std::move(envio);
        if (!res) {
            ligacao_ajudante_.reset();
            co_await enviar(msg("admin_recusado"));
        }
    }
    if (trava_local_) {
        // The old lock ends before the new one starts, so the two are not held together. If the
        // new one works no start event is emitted, since for the page the lock never stopped.
        trava_local_.reset();
        auto nova = p_.iniciar_trava ? p_.iniciar_trava(r)
                                     : std::expected<TravaLocal, std::uint32_t>(
                                           std::unexpected(ERRO_TRAVA_SEM_RESPOSTA));
        if (nova) {
            trava_local_.emplace(std::move(*nova));
            co_await enviar(exclusivo(true));
        } else {
            emitir(kFim);
            co_await enviar(exclusivo(false));
        }
    }
}

boost::asio::awaitable<void> ControleExclusivo::soltar_input() {
    if (trava_local_)
        (void)trava_local_->soltar();  // a lock that has ended released them on its way out
    // The helper's injector releases what it holds when the monitor is announced again.
    if (ligacao_ajudante_ && monitor_)
        co_await monitor_trocado(monitor_);
}

// Not a coroutine, so it can't send messages. It only emits the end event for a local lock and
// drops both links.
void ControleExclusivo::encerrar() {
    if (trava_local_) {
        trava_local_.reset();
        emitir(kFim);
    }
    ligacao_ajudante_.reset();
    ligacao_ajudante_pendente_.reset();
}

// The coroutine reads this from the lambda's own capture, so both the returned route and this
// object must outlive each call in progress.
RotaInput ControleExclusivo::rota_trava() {
    return [this](std::vector<std::uint8_t> dados,
                  OrigemInput origem) -> boost::asio::awaitable<DestinoRota> {
        if (!trava_local_)
            co_return DestinoRota::SemRota;
        auto r = co_await trava_local_->enviar_input(std::move(dados));
        if (origem == OrigemInput::Host)  // the dead lock is left for the tick or hand-off
            co_return r == EnvioTrava::Aceito ? DestinoRota::Aceito : DestinoRota::Recusado;
        // For input that is not from the host, only an ended lock counts as a refusal. Other
        // outcomes are reported as accepted.
        if (r != EnvioTrava::Encerrada)
            co_return DestinoRota::Aceito;
        co_await trava_perdida(true);
        co_return DestinoRota::Recusado;
    };
}

RotaInput ControleExclusivo::rota_ajudante() {
    return [this](std::vector<std::uint8_t> dados,
                  OrigemInput origem) -> boost::asio::awaitable<DestinoRota> {
        if (!ligacao_ajudante_)
            co_return DestinoRota::SemRota;
        auto r = co_await enviar_input_ajudante(ligacao_ajudante_, std::move(dados), *relogio_);
        switch (r) {
            case EnvioAjudante::Enfileirado:
            // Input the helper's queue dropped still counts as accepted, so the route reports it
            // as handled.
            case EnvioAjudante::Descartado:
                co_return DestinoRota::Aceito;
            case EnvioAjudante::NaoEncaminhado:
                co_return DestinoRota::SemRota;
            case EnvioAjudante::Recusado:
                break;
        }
        if (origem == OrigemInput::Host)  // the link is kept
            co_return DestinoRota::Recusado;
        // A refusal of input that is not from the host ends the helper link, and later calls then
        // answer SemRota.
        ligacao_ajudante_.reset();
        co_await enviar(msg("admin_recusado"));
        co_return DestinoRota::Recusado;
    };
}

}  // namespace telvix::app
