#pragma once
// The session's input path: empties the shared input queue of the "input" and "pointer"
// channels one batch per wake-up, merges pointer moves that queued up behind each other,
// answers latency probes with "input_ack", drops pointer moves that arrive out of order and
// hands every other message to exactly one injector: the lock thread, the elevated helper, or
// the session's own injector. The session's injector runs on a dedicated thread, so a slow or
// stuck display never holds up the control loop; it releases every key and button it pressed
// when the monitor changes, when the agent can no longer be heard and when the session ends.
#include "metricas/ligacoes_sessao.hpp"
#include "pipeline/metricas_pipeline.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/input_proto.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/input/injetor.hpp>
#include <telvix/input/limitador_aviso.hpp>
#include <telvix/transport/eventos.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace telvix::app {

using LoteInput = std::deque<transport::ItemInput>;

// Appends `item` to the batch, or replaces the batch's last item with it when both are
// pointer moves. True when it replaced.
bool enfileirar_input_host(LoteInput& lote, transport::ItemInput item);

// True when pointer-move sequence `s` comes after `anterior` on the wrapping 32-bit counter.
bool seq_pointer_posterior(std::uint32_t s, std::uint32_t anterior);

// What a route other than the session's own injector did with one message.
enum class DestinoRota { SemRota, Aceito, Recusado };
// Who made a message: the agent, or the host itself (the paste keys).
enum class OrigemInput { Agente, Host };
// A route takes the raw bytes. `SemRota`: not active now. `Recusado`: it did not take the
// message. For the agent's input that means it stopped taking input (the route has already
// cleaned up and told the agent) and the message goes on to the next route; the host's own
// input it refuses without cleaning up (a dead lock is left for the next tick or hand-off,
// the helper link is kept), and the message goes to the session's injector.
using RotaInput =
    std::function<boost::asio::awaitable<DestinoRota>(std::vector<std::uint8_t>, OrigemInput)>;

// A refused injection, to be told to the agent ("input_bloqueado", at most every 3 s) and to
// telemetry (at most every 60 s). Called on the control loop.
struct AvisoBloqueio {
    bool agente = false;
    bool telemetria = false;
};

struct DependenciasCaminhoInput {
    Relogio* relogio = nullptr;
    // Takes the next waiting item of the session's input queue without waiting.
    std::function<std::optional<transport::ItemInput>()> proximo_sem_esperar;
    std::shared_ptr<std::atomic<std::uint64_t>> pointer_descartados;
    EnviarControle enviar_controle;
    EnviarTelemetria telemetria;  // the session's id is added by the caller
    // Runs `f` on the session's metrics accumulator under its mutex (from either thread).
    std::function<void(const std::function<void(pipeline::AcumuladorMetricas&)>& f)> metricas;
    // Stores the input-frame marker of a successful injection (from the injection thread);
    // `seq` is never 0.
    std::function<void(std::uint32_t seq, Relogio::Instante recebido, Relogio::Instante injetado)>
        marcar;
    std::function<void(Relogio::Instante)> registrar_input;
    // Runs a piece of work on the control loop (the session's outcome queue).
    std::function<void(std::function<boost::asio::awaitable<void>()>)> no_laco;
    // Lock thread first, then the elevated helper; unset routes are skipped.
    RotaInput trava;
    RotaInput ajudante;
    // Builds the injection sink; called once, on the injection thread.
    std::function<std::shared_ptr<input::SaidaInput>()> criar_saida;
    std::optional<input::RetanguloMonitor> monitor;
};

class CaminhoInput {
  public:
    explicit CaminhoInput(DependenciasCaminhoInput deps);
    ~CaminhoInput();  // encerrar()
    CaminhoInput(const CaminhoInput&) = delete;
    CaminhoInput& operator=(const CaminhoInput&) = delete;

    // One wake-up of the input branch: `primeiro` and everything already waiting.
    boost::asio::awaitable<void> processar_lote_input(transport::ItemInput primeiro);
    // The captured monitor changed: the injector is replaced and the old one releases what it
    // held.
    boost::asio::awaitable<void> monitor_trocado(std::optional<input::RetanguloMonitor> monitor);
    // Input the host makes itself (the paste keys): through the first active route, else (or
    // when that route refuses it) the session's injector; without input metrics, markers, the
    // "no recent input" rule or "input_bloqueado": a refused key is a WARN "falha ao colar no
    // cliente" and the next key goes on.
    boost::asio::awaitable<void> injetar_do_host(std::vector<input_proto::MensagemInput> mensagens);
    // Releases every key and button the session's injector holds, after what was handed to it
    // before; the injector stays for the input that follows.
    boost::asio::awaitable<void> soltar_tudo();
    // Releases every held key and button and stops the injection thread (waits for it).
    void encerrar();
    // Waits until the injection thread has handled everything handed to it so far (tests).
    void aguardar_injecoes();

  private:
    struct Injetar {
        input_proto::MensagemInput mensagem;
        Relogio::Instante recebido_em;
        bool do_agente = true;  // counted in the input metrics and marked
    };
    struct TrocarMonitor {
        std::optional<input::RetanguloMonitor> monitor;
    };
    struct Soltar {};
    struct Barreira {
        std::shared_ptr<std::promise<void>> feito;
    };
    using Comando = std::variant<Injetar, TrocarMonitor, Soltar, Barreira>;

    boost::asio::awaitable<void> tratar(transport::ItemInput item);
    void laco_injecao(Receptor<Comando> rx);
    void avisar_bloqueio(Relogio::Instante agora);
    void metricas(const std::function<void(pipeline::AcumuladorMetricas&)>& f);

    DependenciasCaminhoInput deps_;
    std::optional<std::uint32_t> ultimo_seq_pointer_;
    input::LimitadorAviso aviso_invalido_{std::chrono::seconds(10)};
    Remetente<Comando> comandos_;
    std::thread thread_;
    // Injection thread only.
    std::uint32_t seq_marcador_ = 0;
    std::optional<Relogio::Instante> ultimo_aviso_bloqueio_;
    std::optional<Relogio::Instante> ultima_telemetria_bloqueio_;
    input::LimitadorAviso aviso_falha_{std::chrono::seconds(10)};
};

}  // namespace telvix::app
