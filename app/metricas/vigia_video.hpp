#pragma once
// Video stall watch of one host session, run on the session's 1 s tick.
//
// While the peer connection is up and no new video packet reaches the session for 8 whole
// seconds, the stall is logged (WARN), reported to telemetry ("video_travado") and a key
// frame is requested; the first tick that sees a new packet logs and reports the recovery
// ("video_destravou") with the stall's length.
#include "metricas/ligacoes_sessao.hpp"

#include <telvix/core/relogio.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace telvix::app {

inline constexpr std::uint64_t kLimiteTravamentoSegundos = 8;

struct LigacoesVigiaVideo {
    // Packets the session's video send task took from the pipeline.
    std::shared_ptr<const std::atomic<std::uint64_t>> contador_quadros;
    // The peer connection is up.
    std::shared_ptr<const std::atomic<bool>> conectado;
    // The shared pipeline's key-frame request.
    std::shared_ptr<std::atomic<bool>> pedido_keyframe;
    EnviarTelemetria telemetria;
};

class VigiaVideo {
  public:
    // Both instants start at the session's set-up time, read from `relogio`.
    VigiaVideo(const Relogio& relogio, LigacoesVigiaVideo ligacoes);

    // First half, right after the tick's start instant is taken: notes frame progress and
    // ends a reported stall.
    void verificar_progresso(Relogio::Instante inicio_tick);
    // Second half, later in the same tick: starts a stall.
    void verificar_travamento(Relogio::Instante inicio_tick);

    bool travado() const { return travado_; }

  private:
    LigacoesVigiaVideo ligacoes_;
    std::uint64_t quadros_vistos_ = 0;
    Relogio::Instante instante_ultimo_quadro_;
    bool travado_ = false;
    Relogio::Instante inicio_travamento_;
};

}  // namespace telvix::app
