#pragma once
// The session's metrics window: on every 1 s tick the transport's input counters are folded
// into the metrics accumulator, and the window is reported every 30 s, or every 5 s while
// video or input is active.
#include <telvix/core/relogio.hpp>

#include <cstdint>
#include <functional>

namespace telvix::app {

inline constexpr std::uint64_t kJanelaAtivaSegundos = 5;
inline constexpr std::uint64_t kJanelaOciosaSegundos = 30;

// The transport's three input counters, each taken and reset to 0 in one atomic exchange.
struct LeituraContadoresInput {
    std::uint64_t fila_max = 0;            // largest depth of the input queue
    std::uint64_t overflow = 0;            // input messages dropped on a full queue
    std::uint64_t pointer_descartado = 0;  // pointer messages dropped or coalesced
};
using TomarContadoresInput = std::function<LeituraContadoresInput()>;

// The accumulator's input fields: "fila_max", "overflow_delta", "pointer_descartado_delta".
struct ContadoresInputJanela {
    std::uint64_t fila_max = 0;
    std::uint64_t overflow_delta = 0;
    std::uint64_t pointer_descartado_delta = 0;
    friend bool operator==(const ContadoresInputJanela&, const ContadoresInputJanela&) = default;
};

// The largest depth wins; the two drop counts add up, saturating.
void incorporar_contadores_input(ContadoresInputJanela& janela, const LeituraContadoresInput& lido);

// What the window step needs of the session's metrics accumulator (which the video send task
// and the input path fill). The session wires its accumulator behind it.
class AcumuladorJanela {
  public:
    virtual ~AcumuladorJanela() = default;
    // Runs `passo` with the accumulator locked, so nothing is recorded in between. The other
    // members are called only from inside `passo`.
    virtual void com_trava(const std::function<void()>& passo) = 0;
    virtual Relogio::Instante inicio_janela() const = 0;
    virtual std::uint32_t frames_enviados() const = 0;
    virtual std::uint32_t eventos_delta() const = 0;
    virtual ContadoresInputJanela contadores_input() const = 0;
    virtual void definir_contadores_input(const ContadoresInputJanela& contadores) = 0;
    // Reports the window with the pipeline's values in force and starts the next one.
    virtual void emitir_metricas_v2(std::uint64_t descartes_pre_encode) = 0;
};

class JanelaMetricas {
  public:
    JanelaMetricas(const Relogio& relogio, AcumuladorJanela& acumulador,
                   TomarContadoresInput tomar_contadores_input);

    // Tick step; `descartes_pre_encode` is the pipeline's count read once at this tick.
    // True when the window was reported.
    bool fechar_janela_metricas(std::uint64_t descartes_pre_encode);

  private:
    const Relogio& relogio_;
    AcumuladorJanela& acumulador_;
    TomarContadoresInput tomar_contadores_input_;
};

}  // namespace telvix::app
