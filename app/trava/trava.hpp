#pragma once
// Exclusive control: a dedicated thread ("telvix-trava") blocks the machine's own keyboard and
// mouse and injects the agent's input itself until the host stops it, the agent's heartbeat
// stops, the input desktop is taken over or an injection fails. It always gives the input back
// on its way out, after releasing every key and button it held.
#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/injetor.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace telvix::app {

// Why a lock thread stopped by itself (the value of the shared cell; 0: it did not).
enum class MotivoFimTrava : std::uint8_t {
    InjecaoFalhou = 1,
    PulsoAusente = 2,
    AreaSegura = 3,
    // The client's graphical session is gone (its display closed or unreachable).
    SessaoPerdida = 4,
};

// The cell's value as a reason; nothing for 0 and for any unknown value.
std::optional<MotivoFimTrava> motivo_fim_trava(std::uint8_t celula);
// As reported to the agent: "injecao_bloqueada", "pulso_ausente", "ctrl_alt_del",
// "sessao_grafica_perdida".
std::string_view texto_motivo_fim(MotivoFimTrava motivo);
// As logs write the optional reason: "Some(PulsoAusente)", "None".
std::string exibir_motivo_fim(std::optional<MotivoFimTrava> motivo);

struct PulsoTrava {};
struct InputTrava {
    std::vector<std::uint8_t> dados;  // one binary input message, as received
};
// Every key and button the lock's injector holds goes up; the lock stays armed.
struct SoltarTrava {};
using ComandoTrava = std::variant<PulsoTrava, InputTrava, SoltarTrava>;

inline constexpr std::size_t CAPACIDADE_CANAL_TRAVA = 256;
// Reply of a lock that did not arm in time or whose thread could not start.
inline constexpr std::uint32_t ERRO_TRAVA_SEM_RESPOSTA = 4294967295u;

struct DependenciasTrava {
    // Both run on the lock thread. A null sink refuses the lock before anything is blocked.
    std::function<std::unique_ptr<input::BloqueioEntrada>()> criar_bloqueio;
    std::function<std::shared_ptr<input::SaidaInput>()> criar_saida;
    Relogio* relogio = nullptr;  // the heartbeat's clock; the real one when null
    std::chrono::milliseconds espera_comando{1000};
    std::chrono::milliseconds prazo_arme{3000};
    // How long a command other than a pointer move may wait for room in the channel.
    Relogio::Duracao prazo_envio = std::chrono::seconds(1);
};

// What became of one command handed to the lock.
enum class EnvioTrava { Aceito, Descartado, Encerrada };

// One running lock thread. Dropping it closes the channel and waits for the thread, which
// releases what it held and gives the input back.
class TravaLocal {
  public:
    TravaLocal(TravaLocal&& o) noexcept = default;
    TravaLocal& operator=(TravaLocal&& o) noexcept;
    TravaLocal(const TravaLocal&) = delete;
    TravaLocal& operator=(const TravaLocal&) = delete;
    ~TravaLocal();

    // Queues a heartbeat without ever waiting. Descartado: the channel is full (the thread is
    // alive and busy, so a heartbeat is not needed). Encerrada: the thread has ended.
    EnvioTrava pulsar();
    // Asks the thread to release every key and button it holds, without ever waiting.
    // Descartado: the channel is full. Encerrada: the thread has ended (and released them).
    EnvioTrava soltar();
    // Hands one input message to the thread. Pointer moves never wait and are dropped when
    // the channel is full; other messages wait for room at most `prazo_envio`, on the runtime,
    // and are dropped (Descartado) when it runs out.
    boost::asio::awaitable<EnvioTrava> enviar_input(std::vector<std::uint8_t> dados);

    // The reason the thread left in the shared cell.
    std::optional<MotivoFimTrava> motivo() const;
    // The thread is gone (its receiving end is closed).
    bool encerrada() const;

  private:
    friend std::expected<TravaLocal, std::uint32_t> iniciar_trava(
        std::optional<input::RetanguloMonitor> monitor, DependenciasTrava deps);
    TravaLocal() = default;
    void parar();

    Remetente<ComandoTrava> canal_;
    std::shared_ptr<std::atomic<std::uint8_t>> motivo_;
    Relogio* relogio_ = nullptr;
    Relogio::Duracao prazo_envio_{};
    std::thread thread_;
};

// Starts the lock thread for the monitor and waits at most `prazo_arme` for it to arm. The
// error is the refusal's code, or ERRO_TRAVA_SEM_RESPOSTA; the thread has ended by then.
std::expected<TravaLocal, std::uint32_t> iniciar_trava(
    std::optional<input::RetanguloMonitor> monitor, DependenciasTrava deps);

}  // namespace telvix::app
