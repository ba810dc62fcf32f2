#pragma once
// The cells through which host sessions steer the pipeline thread and read its state. Every
// cell is atomic; `trava_config` makes the controller's height, bitrate and frame rate update
// one consistent change for the thread's read of the three.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace telvix::pipeline {

// The request with which a host session joins or starts the pipeline. Only the request that
// starts it counts.
struct PedidoPipeline {
    std::string sessao_id;
    std::uint64_t monitor = 0;
    std::uint32_t bitrate_bps = 3'000'000;
    std::uint32_t fps = 30;
};

// Engine codes of EstadoMotor::motor.
inline constexpr std::uint32_t kMotorDesconhecido = 0;
inline constexpr std::uint32_t kMotorDxgi = 1;
inline constexpr std::uint32_t kMotorGdi = 2;
inline constexpr std::uint32_t kMotorDxgiSw = 3;

// What the pipeline is running; shared by the thread and the host sessions.
class EstadoMotor {
  public:
    EstadoMotor(std::string sessao, std::uint32_t bitrate)
        : sessao_id(std::move(sessao)), bitrate_aplicado(bitrate) {}

    const std::string sessao_id;  // carried by every telemetry event of this pipeline
    std::atomic<std::uint32_t> motor{kMotorDesconhecido};
    std::atomic<std::uint32_t> altura_maxima{0};      // 0: no known limit
    std::atomic<std::uint32_t> controle_dinamico{0};  // 0 unknown, 1 supported, 2 unavailable
    std::atomic<std::uint32_t> bitrate_aplicado;
    std::atomic<std::uint32_t> keyframe_bytes{0};
    std::atomic<bool> bitrate_temporario{false};

    std::string encoder() const {
        std::lock_guard g(m_);
        return encoder_;
    }
    void definir_encoder(std::string nome) {
        std::lock_guard g(m_);
        encoder_ = std::move(nome);
    }

  private:
    mutable std::mutex m_;
    std::string encoder_ = "nao_inicializado";
};

struct ControlesPipeline {
    explicit ControlesPipeline(const PedidoPipeline& p)
        : pedido_keyframe(std::make_shared<std::atomic<bool>>(false)),
          bitrate_bps(p.bitrate_bps),
          fps(p.fps),
          teto_fps(p.fps == 0 ? 1 : p.fps),
          estado_motor(p.sessao_id, p.bitrate_bps),
          monitor_solicitado(p.monitor),
          monitor_atual(p.monitor) {}

    // A key frame is wanted. Its own shared object, so the transport can hold it too.
    std::shared_ptr<std::atomic<bool>> pedido_keyframe;
    std::atomic<std::uint32_t> bitrate_bps;
    std::atomic<std::uint32_t> fps;
    std::atomic<std::uint32_t> teto_fps;
    std::atomic<std::uint32_t> altura_alvo{0};  // 0: the captured height
    std::mutex trava_config;
    std::atomic<bool> limites_impostos{false};
    EstadoMotor estado_motor;
    std::atomic<std::uint32_t> perfil_latencia{7};
    std::atomic<std::uint64_t> descartes_pre_encode{0};
    std::atomic<std::uint64_t> monitor_solicitado;
    std::atomic<std::uint64_t> monitor_atual;
    std::atomic<std::int64_t> monitor_recusado{-1};  // -1: none
    std::atomic<bool> parar{false};
    // The pipeline ended because the person stopped sharing the screen at the desktop.
    std::atomic<bool> compartilhamento_encerrado{false};
    std::atomic<bool> reconfig_cara{false};
};

// What the pipelines of a process learn about the machine, set at most once and never reset:
// a deterministic GPU failure sends later pipelines straight to the fallback engine; a machine
// without a hardware encoder sends later codecs straight to the software encoder.
struct AchadosMaquina {
    std::atomic<bool> gpu_reprovada{false};
    std::atomic<bool> encoder_hw_ausente{false};
};

// The process's own findings, which the engine services use unless given others.
const std::shared_ptr<AchadosMaquina>& achados_do_processo();

}  // namespace telvix::pipeline
