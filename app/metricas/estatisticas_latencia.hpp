#pragma once
// Tells the agent the pipeline's latency profile and how many frames it skipped before
// encoding, whenever that count changes (1 s tick, once the viewer is ready).
#include "metricas/ligacoes_sessao.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace telvix::app {

// {"frames_pulados":N,"perfil":P,"t":"latencia_stats"}
std::string mensagem_latencia_stats(std::uint32_t perfil, std::uint64_t frames_pulados);

class EstatisticasLatencia {
  public:
    // Tick step. `descartes_pre_encode` is the pipeline's count read once at this tick (the
    // same value goes to the metrics window). The value is stored before the send, so a failed
    // send is not repeated.
    boost::asio::awaitable<void> enviar_latencia_stats(bool pronto_recebido,
                                                       std::uint64_t descartes_pre_encode,
                                                       std::uint32_t perfil_latencia,
                                                       EnviarControle enviar);

    // A new latency profile resets the pipeline's count; the tick stays silent until frames
    // are skipped again.
    void zerar() { descartes_enviados_ = 0; }
    std::uint64_t descartes_enviados() const { return descartes_enviados_; }

  private:
    std::uint64_t descartes_enviados_ = 0;
};

}  // namespace telvix::app
