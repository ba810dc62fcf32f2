#pragma once
// The image a host session asks of the shared pipeline: frame rate, bitrate, height and
// latency profile. It reacts to the agent's settings ("imagem_config", "rede_lenta",
// "perfil_latencia"), to the agent's quality feedback through the adaptive controller, to a
// recent network ceiling stored by an earlier session, to limits the pipeline imposed on its
// own, and to the software engine's frame-rate ceiling.
//
// Everything here runs on the session's control loop; the handlers wait only while a reply is
// sent on the control channel. Pipeline changes take effect only for the image owner; every
// session still runs its own controller and answers its agent with the values in force.
#include "controle_transporte/controle_transporte.hpp"
#include "controle_transporte/teto_rede.hpp"
#include "host/imagem_config_keyframe.hpp"
#include "host/imagem_config_mensagens.hpp"
#include "host/imagem_config_portas.hpp"
#include "metricas/estatisticas_latencia.hpp"
#include "metricas/ligacoes_sessao.hpp"

#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace telvix::app {

// Without agent input for this long, an active agent's screen counts as static content.
inline constexpr std::chrono::seconds kInputRecente{5};

struct LigacoesImagemConfig {
    // The shared pipeline's key-frame request.
    std::shared_ptr<std::atomic<bool>> pedido_keyframe;
    // The session's own flag: the video send task waits for a key frame.
    std::shared_ptr<std::atomic<bool>> keyframe_pendente;
    // The video send task's last write duration and last packet age, in ms.
    std::shared_ptr<const std::atomic<std::uint32_t>> send_video_ms;
    std::shared_ptr<const std::atomic<std::uint32_t>> frame_age_ms;
    EnviarControle enviar_controle;
    EnviarTelemetria telemetria;
    // Video frames the send task took from the pipeline since the session began.
    std::shared_ptr<const std::atomic<std::uint64_t>> contador_quadros;
};

class ImagemConfigSessao {
  public:
    // `latencia` is the session's latency statistics, reset by every new profile.
    ImagemConfigSessao(const Relogio& relogio, PipelineImagem& pipeline, ArmazemTetoRede& teto_rede,
                       EstatisticasLatencia& latencia, LigacoesImagemConfig ligacoes);

    // Start-up step, once during set-up: starts the controller at a recent stored ceiling, or
    // at level 0.
    void aplicar_dica_rede();

    // Control-message handlers. Messages are taken by value: the coroutine outlives the
    // caller's expression.
    boost::asio::awaitable<void> tratar_perf_feedback(PerfFeedback pf);
    boost::asio::awaitable<void> tratar_imagem_config(PedidoImagemConfig pedido);
    boost::asio::awaitable<void> tratar_rede_lenta(PedidoRedeLenta pedido);
    boost::asio::awaitable<void> tratar_perfil_latencia(PedidoPerfilLatencia pedido);

    // Tick steps while the viewer is ready ("pronto" received), in this order.
    boost::asio::awaitable<void> decidir_imagem_config();
    boost::asio::awaitable<void> anunciar_teto_dxgi_sw();
    // Every tick: raises a key-frame request that the per-agent limit postponed.
    void no_tick();

    // Input path: arrival of the agent's pointer move, button, wheel or key message.
    void registrar_input(Relogio::Instante quando) { ultimo_input_ = quando; }

    // The owner's manual configuration (or the engine's defaults) as the controller's new base.
    void redefinir_controle(std::uint32_t fps, std::uint32_t bitrate, std::uint32_t altura);

    const ControleTransporte& controle() const { return controle_; }
    bool economia_segundo_plano() const { return economia_segundo_plano_; }

  private:
    bool sem_input_recente() const;
    void pedir_keyframe_do_agente();
    void telemetria(std::string_view evento, nlohmann::json detalhes) const;

    const Relogio& relogio_;
    PipelineImagem& pipeline_;
    ArmazemTetoRede& teto_rede_;
    EstatisticasLatencia& latencia_;
    LigacoesImagemConfig ligacoes_;
    LimitadorKeyframe limitador_keyframe_;

    ControleTransporte controle_ = novo_controle_transporte();
    bool economia_segundo_plano_ = false;
    std::optional<Relogio::Instante> ultimo_input_;
    std::uint32_t teto_fps_anunciado_ = 0;
    std::optional<std::uint64_t> quadros_no_ultimo_feedback_;
};

}  // namespace telvix::app
