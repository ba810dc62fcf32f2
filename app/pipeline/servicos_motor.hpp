#pragma once
// What the capture-and-encode engine uses of the outside world: the capture, the encoders, the
// clock, sleeping, telemetry, and the fallback engine it can hand over to. The real ones come
// from reais(); tests put scripted stand-ins in their place.
#include "pipeline/controles.hpp"
#include "pipeline/erro_pipeline.hpp"
#include "pipeline/pacote_video.hpp"
#include "pipeline/telemetria_pipeline.hpp"

#include <telvix/captura/captura_gdi.hpp>
#include <telvix/captura/duplicacao.hpp>
#include <telvix/core/fila.hpp>
#include <telvix/encode/encoder.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvix::pipeline {

using ResultadoMotor = std::expected<void, ErroPipeline>;

// What an engine is given to run with: the starting request, the packet queue to the fan-out,
// the cells, and the frame-in-flight flag of latency profiles 5 and 7.
struct CanaisMotor {
    PedidoPipeline pedido;
    Remetente<PacoteVideo> envio;
    std::shared_ptr<ControlesPipeline> controles;
    std::shared_ptr<std::atomic<bool>> quadro_em_voo;
};

struct ServicosMotor {
    std::function<captura::ResultadoCaptura<std::unique_ptr<captura::DuplicacaoDxgi>>(
        std::uint64_t)>
        abrir_duplicacao;
    std::function<encode::ResultadoEncoder<std::unique_ptr<encode::Encoder>>(
        const encode::ConfigEncoder&)>
        criar_encoder_hardware;
    std::function<encode::ResultadoEncoder<std::unique_ptr<encode::Encoder>>(
        const encode::ConfigEncoder&)>
        criar_encoder_software;
    // The fallback engine's screen copy of a monitor, or of the primary one.
    std::function<captura::ResultadoCaptura<std::unique_ptr<captura::CapturaGdi>>(
        std::optional<std::uint64_t>)>
        abrir_captura_gdi;
    std::function<std::optional<std::string>(std::uint64_t)> localizar_saida;
    std::function<Instante()> agora;
    std::function<void(Duracao)> dormir;
    EnviarTelemetria telemetria;
    // The fallback engine (screen copy, CPU conversion, software encoder) that the engine hands
    // the rest of the pipeline's life to, with the reason. Without one, the failure that caused
    // the hand-over ends the pipeline.
    std::function<ResultadoMotor(CanaisMotor&, const ServicosMotor&, std::string_view motivo)>
        motor_reserva;
    // What earlier pipelines learnt about the machine; the process's own by default.
    std::shared_ptr<AchadosMaquina> achados = achados_do_processo();
    // Logs the instants of each encoded frame (change noticed, copy, encode) for latency
    // measurements; off in normal use.
    bool rastrear_video = false;

    static ServicosMotor reais(EnviarTelemetria telemetria);
};

}  // namespace telvix::pipeline
