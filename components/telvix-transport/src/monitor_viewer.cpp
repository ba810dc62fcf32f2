/*
 * Merges two sources, the state the stack reports and the time since the viewer was last heard,
 * into one stream of published codes. Activity only stores an atomic instant; a periodic task
 * compares it with the clock and publishes when silence starts or ends. The mutex guards the stack
 * state and the two flags, and is held while publishing, so codes leave in the order the changes
 * were decided.
 */
#include "monitor_viewer.hpp"

#include <telvix/core/log.hpp>

namespace telvix::transport {

namespace {
constexpr std::string_view ALVO = "telvix_transport::session";
}

EstadoConexaoTransporte codigo_do_estado(EstadoPar estado) {
    switch (estado) {
        case EstadoPar::Conectado:
            return EstadoConexaoTransporte::Conectado;
        case EstadoPar::Desconectado:
            return EstadoConexaoTransporte::Desconectado;
        case EstadoPar::Falhou:
            return EstadoConexaoTransporte::Falhou;
        case EstadoPar::Fechado:
            return EstadoConexaoTransporte::Fechado;
        default:
            return EstadoConexaoTransporte::Outro;
    }
}

MonitorViewer::MonitorViewer(std::shared_ptr<PublicadorEstado> publicador,
                             std::shared_ptr<const std::function<void()>> pedir_keyframe,
                             Relogio& relogio, Relogio::Duracao limite_silencio)
    : publicador_(std::move(publicador)),
      pedir_keyframe_(std::move(pedir_keyframe)),
      relogio_(relogio),
      limite_(limite_silencio) {
    // Without this the stored instant would stay at zero, the clock's epoch, and could read as a
    // long silence.
    atividade();
}

void MonitorViewer::atividade() {
    // Relaxed order is enough: the instant stands alone and no other data is published through it.
    ultima_atividade_.store(relogio_.agora().time_since_epoch().count(), std::memory_order_relaxed);
}

void MonitorViewer::estado_pilha(EstadoPar estado) {
    std::lock_guard g(m_);
    pilha_ = estado;
    // A new stack state starts the silence watch afresh; for Conectado the activity instant is
    // renewed too, so time spent connecting does not count as silence.
    silencioso_ = false;
    if (estado == EstadoPar::Conectado)
        atividade();
    publicador_->publicar(codigo_do_estado(estado));
    if (estado == EstadoPar::Conectado)
        (*pedir_keyframe_)();
}

// Publishes only on a change: silencioso_ remembers the last verdict, so a long silence gives one
// Desconectado, not one per step. With a limit of 5 s, 5 s exactly is still alive.
void MonitorViewer::verificar() {
    std::lock_guard g(m_);
    if (encerrado_ || pilha_ != EstadoPar::Conectado)
        return;
    const auto ultima =
        Relogio::Instante(Relogio::Duracao(ultima_atividade_.load(std::memory_order_relaxed)));
    const auto calado = relogio_.agora() - ultima;
    if (!silencioso_ && calado > limite_) {
        silencioso_ = true;
        log::warn(
            ALVO, "viewer em silêncio; conexão tratada como desconectada",
            {log::campo("ms",
                        std::chrono::duration_cast<std::chrono::milliseconds>(calado).count())});
        publicador_->publicar(EstadoConexaoTransporte::Desconectado);
    } else if (silencioso_ && calado <= limite_) {
        silencioso_ = false;
        log::info(ALVO, "viewer voltou a responder");
        publicador_->publicar(EstadoConexaoTransporte::Conectado);
        (*pedir_keyframe_)();
    }
}

void MonitorViewer::sem_relay() {
    std::lock_guard g(m_);
    if (encerrado_)
        return;
    log::warn(ALVO,
              "nenhum candidato relay: o servidor TURN recusou as credenciais ou não respondeu");
    publicador_->publicar(EstadoConexaoTransporte::SemRelay);
}

void MonitorViewer::encerrar() {
    std::lock_guard g(m_);
    // Makes later verificar() and sem_relay() calls return without publishing, and lets the watch
    // task end at its next step.
    encerrado_ = true;
}

bool MonitorViewer::encerrado() const {
    std::lock_guard g(m_);
    return encerrado_;
}

asio::awaitable<void> vigiar_silencio(std::weak_ptr<MonitorViewer> monitor, Relogio& relogio,
                                      Relogio::Duracao passo) {
    for (;;) {
        co_await relogio.dormir(passo);
        // The strong reference lives only for this pass, so the sleeping task does not keep the
        // monitor alive.
        auto m = monitor.lock();
        if (!m || m->encerrado())
            co_return;
        m->verificar();
    }
}

}  // namespace telvix::transport
