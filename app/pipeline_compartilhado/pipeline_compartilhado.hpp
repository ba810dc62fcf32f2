#pragma once
// The process's one capture-and-encode pipeline, shared by every host session. The first
// session to join starts it; the earliest member still present is the image owner and alone
// changes frame rate, bitrate, height, monitor and latency profile; every encoded packet goes
// to every member; the last member to leave stops it.
#include "pipeline/controles.hpp"
#include "pipeline/pacote_video.hpp"
#include "pipeline/servicos_motor.hpp"
#include "pipeline/thread_captura.hpp"
#include "pipeline_compartilhado/aviso_participantes.hpp"

#include <telvix/captura/monitor.hpp>
#include <telvix/core/erro.hpp>
#include <telvix/core/fila.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvix::pipeline {

// What the application gives the shared pipeline: the runtime that carries the fan-out task,
// the engine's services (telemetry included) and the engine itself.
struct AmbientePipeline {
    asio::any_io_executor executor;
    ServicosMotor servicos;
    MotorPipeline motor;  // empty: executar_pipeline_dxgi
    // How long the last member's leave waits for the capture thread before leaving it to
    // finish on its own.
    std::chrono::milliseconds limite_parada{5000};

    // The real capture, encoders and telemetry sender, with the fan-out on `executor`.
    static AmbientePipeline da_aplicacao(asio::any_io_executor executor) {
        AmbientePipeline a;
        a.executor = std::move(executor);
        a.servicos = ServicosMotor::reais(telemetria_da_aplicacao());
        return a;
    }
};

// Frame rate and bitrate in force after an owner operation.
struct TaxaAplicada {
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    friend bool operator==(const TaxaAplicada&, const TaxaAplicada&) = default;
};

class PipelineCompartilhado;

// A host session's membership. Destroying it leaves the pipeline.
class InscricaoPipeline {
  public:
    InscricaoPipeline(InscricaoPipeline&&) noexcept;
    InscricaoPipeline& operator=(InscricaoPipeline&&) = delete;
    InscricaoPipeline(const InscricaoPipeline&) = delete;
    ~InscricaoPipeline();

    std::uint64_t id() const { return id_; }
    bool criou_pipeline() const { return criou_pipeline_; }

    // The member's packet queue (8 packets), for its video sender; taken once.
    Receptor<PacoteVideo> tomar_receptor() { return std::move(receptor_); }

    // Cells, readable by every member. `pedido_keyframe` may be set by anyone.
    ControlesPipeline& controles() const;
    std::shared_ptr<std::atomic<bool>> pedido_keyframe() const;
    std::shared_ptr<AvisoParticipantes> aviso_participantes() const;

    // Labels of the participants, owner first.
    std::vector<std::string> listar_participantes() const;
    bool dono_da_imagem() const;

    // Owner operations: a member that is not the image owner changes nothing and gets the
    // values in force back.
    void solicitar_troca_monitor(std::uint64_t indice);
    std::optional<std::uint64_t> tomar_monitor_recusado();
    TaxaAplicada aplicar_config_manual(std::uint32_t fps, std::uint32_t bitrate);
    TaxaAplicada aplicar_taxa_controlador(std::uint32_t fps, std::uint32_t bitrate);
    TaxaAplicada pedir_config_controlador(std::uint32_t fps, std::uint32_t bitrate,
                                          std::uint32_t altura);
    void definir_altura_alvo(std::uint32_t altura);
    std::uint32_t definir_perfil_latencia(std::uint32_t perfil);

  private:
    friend Resultado<InscricaoPipeline> inscrever_no_pipeline(const AmbientePipeline&,
                                                              PedidoPipeline, std::string);
    InscricaoPipeline(std::shared_ptr<PipelineCompartilhado> p, std::uint64_t id,
                      Receptor<PacoteVideo> receptor, bool criou);
    void sair_do_pipeline();

    std::shared_ptr<PipelineCompartilhado> p_;
    std::uint64_t id_ = 0;
    Receptor<PacoteVideo> receptor_;
    bool criou_pipeline_ = false;
};

// Joins the running pipeline (the request is then discarded and a key frame is asked for the
// newcomer) or starts one. Fails only when the capture thread cannot be created.
Resultado<InscricaoPipeline> inscrever_no_pipeline(const AmbientePipeline& ambiente,
                                                   PedidoPipeline pedido, std::string rotulo);

// True while a shared pipeline exists (at least one member).
bool pipeline_compartilhado_ativo();

// For the end of the process: asks the running pipeline to stop, whoever still holds it, and
// waits up to `limite` for every capture thread of the process to end. False when one did not.
bool parar_capturas(std::chrono::milliseconds limite);

// Sends encoder_config_solicitada for an owner's frame rate and bitrate request.
void registrar_config_solicitada(ControlesPipeline& c, std::string_view origem,
                                 std::uint32_t fps_pedido, std::uint32_t fps_alvo,
                                 std::uint32_t bitrate_pedido, std::uint32_t bitrate_alvo,
                                 const EnviarTelemetria& telemetria);

inline std::optional<captura::MonitorCaptura> clonar_monitor(
    const std::optional<captura::MonitorCaptura>& m) {
    return m;
}

}  // namespace telvix::pipeline
