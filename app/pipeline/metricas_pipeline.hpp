#pragma once
// The reports that describe the video path: a host session's metrics window and the engines'
// encoder reports, all named after the state of EstadoMotor.
#include "pipeline/controles.hpp"
#include "pipeline/pacote_video.hpp"
#include "pipeline/telemetria_pipeline.hpp"

#include <telvix/encode/erro_encoder.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvix::pipeline {

// One host session's metrics of the current window. The session keeps it behind a mutex that
// its video sender, its input path and its 1 s tick share.
struct AcumuladorMetricas {
    static constexpr std::size_t kMaxAmostras = 4096;

    // Sample lists (unsigned 32-bit each).
    std::vector<std::uint32_t> frame_age_ms, conv_encode_ms, send_video_ms, encoded_bytes,
        keyframe_bytes, keyframe_frame_age_ms, keyframe_send_video_ms, input_espera_ms, injecao_us,
        input_ate_injecao_ms, input_ate_frame_ms, injecao_ate_frame_ms, ack_envio_ms, roteado_ms;

    Instante inicio_janela{};
    std::uint64_t bytes_enviados = 0;  // saturating
    std::uint64_t ocupado_ms = 0;      // saturating
    std::uint64_t base_descartes_pre_encode = 0;
    std::uint64_t fila_max = 0;
    std::uint64_t overflow_delta = 0;
    std::uint64_t pointer_descartado_delta = 0;
    std::uint64_t input_seq_ultimo = 0;
    std::uint32_t frames_enviados = 0;  // saturating
    std::uint32_t keyframes_delta = 0;
    std::uint32_t send_err_delta = 0;
    std::uint32_t eventos_delta = 0;
    std::uint32_t pings_delta = 0;
    std::uint32_t correlacoes_delta = 0;
    std::uint32_t local_sucesso_delta = 0;
    std::uint32_t roteado_delta = 0;
    std::uint32_t falhou_delta = 0;

    // Records a sample unless the list already holds kMaxAmostras.
    static void amostrar(std::vector<std::uint32_t>& lista, std::uint32_t valor) {
        if (lista.size() < kMaxAmostras)
            lista.push_back(valor);
    }
};

AcumuladorMetricas novo_acumulador_metricas(std::uint64_t descartes_pre_encode, Instante agora);

// True once the window is due: more than 4 whole seconds with activity (more than 9 frames
// sent, or any input), more than 29 without.
bool janela_metricas_vencida(const AcumuladorMetricas& a, Instante agora);

// A copy of EstadoMotor with its codes named.
struct ResumoMotor {
    std::string encoder;
    std::string motor;              // "dxgi", "gdi", "dxgi_sw" or "desconhecido"
    std::string controle_dinamico;  // "suportado", "indisponivel" or "desconhecido"
    std::uint32_t bitrate_aplicado = 0;
};
ResumoMotor ler_estado_motor(const EstadoMotor& e);
std::string nome_motor(std::uint32_t codigo);

// Sends host_metricas_v2, encoder_metricas_v2 and (with input) input_metricas_v2 for the window
// and starts the next one. The caller holds the accumulator's lock throughout.
void emitir_metricas_v2(AcumuladorMetricas& a, const std::string& sessao_id,
                        std::uint64_t descartes_pre_encode, const ResumoMotor& resumo,
                        std::uint32_t bitrate_bps, std::uint32_t fps, std::uint32_t altura_alvo,
                        Instante agora, const EnviarTelemetria& telemetria);

// An engine built an encoder: records it in EstadoMotor and sends encoder_inicializado.
void relatar_encoder_inicializado(EstadoMotor& e, std::uint32_t motor, const std::string& nome,
                                  bool controle_dinamico, std::uint32_t bitrate, std::uint32_t fps,
                                  std::uint32_t largura, std::uint32_t altura,
                                  const EnviarTelemetria& telemetria);

// After each attempt to change the encoder's bitrate (`temporario`: a key frame's boost).
void relatar_config_encoder(EstadoMotor& e, std::uint32_t bitrate_pedido, bool temporario,
                            const std::optional<encode::ErroEncoder>& erro,
                            const EnviarTelemetria& telemetria);

}  // namespace telvix::pipeline
