/*
 * Turns one session's accumulated samples and counters into JSON telemetry, and records in
 * EstadoMotor what the encoder is running with. A window starts with novo_acumulador_metricas,
 * janela_metricas_vencida tells when it is due, and emitir_metricas_v2 sends it and starts the
 * next one in the same accumulator. The two relatar functions write EstadoMotor as encoders are
 * built or their bitrate changes; ler_estado_motor copies that state into the ResumoMotor that
 * emitir_metricas_v2 takes.
 */
#include "pipeline/metricas_pipeline.hpp"

#include "metricas/percentis.hpp"
#include "pipeline/erro_pipeline.hpp"

#include <algorithm>
#include <limits>

namespace telvix::pipeline {

namespace {

// Dividing the maximum by a detects overflow before it happens; the a != 0 test keeps that
// division valid. A total that already saturated thus stays at the maximum instead of wrapping to
// a small, believable number.
std::uint64_t multiplicar_saturando(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// When percentis_metricas gives no result the key is left out, not sent as 0, so receivers must
// accept its absence. The same holds for p95.
void maximo(nlohmann::json& d, const char* chave, const std::vector<std::uint32_t>& lista) {
    if (auto p = app::percentis_metricas(lista))
        d[chave] = p->max;
}

void p95(nlohmann::json& d, const char* chave, const std::vector<std::uint32_t>& lista) {
    if (auto p = app::percentis_metricas(lista))
        d[chave] = p->p95;
}

// Codes 1 and 2 are the ones relatar_encoder_inicializado stores; other values read as unknown.
std::string nome_controle(std::uint32_t codigo) {
    switch (codigo) {
        case 1:
            return "suportado";
        case 2:
            return "indisponivel";
        default:
            return "desconhecido";
    }
}

}  // namespace

// The drop count passed in is a running total, kept as the base from which the window's own drops
// are later subtracted.
AcumuladorMetricas novo_acumulador_metricas(std::uint64_t descartes_pre_encode, Instante agora) {
    AcumuladorMetricas a;
    a.inicio_janela = agora;
    a.base_descartes_pre_encode = descartes_pre_encode;
    return a;
}

bool janela_metricas_vencida(const AcumuladorMetricas& a, Instante agora) {
    const bool atividade = a.frames_enviados > 9 || a.eventos_delta != 0;
    // duration_cast drops the fraction, so 4.9 s counts as 4 and an active window falls due at 5
    // s, an idle one at 30 s. Nine frames without input still count as idle. A time before the
    // start counts as 0.
    const std::int64_t segundos =
        agora > a.inicio_janela
            ? std::chrono::duration_cast<std::chrono::seconds>(agora - a.inicio_janela).count()
            : 0;
    return segundos > (atividade ? 4 : 29);
}

std::string nome_motor(std::uint32_t codigo) {
    switch (codigo) {
        case kMotorDxgi:
            return "dxgi";
        case kMotorGdi:
            return "gdi";
        case kMotorDxgiSw:
            return "dxgi_sw";
        default:
            return "desconhecido";
    }
}

// The codes and the bitrate are loaded one by one, so a copy taken while an engine reports may mix
// old and new values.
ResumoMotor ler_estado_motor(const EstadoMotor& e) {
    return {e.encoder(), nome_motor(e.motor.load()), nome_controle(e.controle_dinamico.load()),
            e.bitrate_aplicado.load()};
}

void emitir_metricas_v2(AcumuladorMetricas& a, const std::string& sessao_id,
                        std::uint64_t descartes_pre_encode, const ResumoMotor& resumo,
                        std::uint32_t bitrate_bps, std::uint32_t fps, std::uint32_t altura_alvo,
                        Instante agora, const EnviarTelemetria& telemetria) {
    const std::uint64_t janela_ms =
        agora > a.inicio_janela
            ? static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(agora - a.inicio_janela)
                      .count())
            : 0;
    // Must stay the same test as in janela_metricas_vencida, so that the reported flag matches the
    // limit that closed the window.
    const bool atividade = a.frames_enviados > 9 || a.eventos_delta != 0;

    nlohmann::json host = nlohmann::json::object();
    app::inserir_percentis(host, "frame_age_ms", a.frame_age_ms);
    app::inserir_percentis(host, "send_video_ms", a.send_video_ms);
    app::inserir_percentis(host, "encoded_bytes", a.encoded_bytes);
    p95(host, "conv_encode_ms_p95", a.conv_encode_ms);
    // Skipped for an empty window, which would divide by zero. For example, 1500 ms busy in 5000
    // ms gives 150000 / 5000 = 30; the result is capped at 100.
    if (janela_ms != 0)
        host["send_busy_pct"] =
            std::min<std::uint64_t>(multiplicar_saturando(a.ocupado_ms, 100) / janela_ms, 100);
    // With a base of 120 and a total of 127 this reports 7. A total below the base gives 0 instead
    // of an unsigned wrap.
    host["pre_encode_drops_delta"] = descartes_pre_encode >= a.base_descartes_pre_encode
                                         ? descartes_pre_encode - a.base_descartes_pre_encode
                                         : 0;
    host["keyframes_delta"] = a.keyframes_delta;
    host["frames_enviados"] = a.frames_enviados;
    host["send_err_delta"] = a.send_err_delta;
    host["janela_ms"] = janela_ms;
    host["atividade"] = atividade;
    maximo(host, "keyframe_bytes_max", a.keyframe_bytes);
    maximo(host, "keyframe_frame_age_ms_max", a.keyframe_frame_age_ms);
    maximo(host, "keyframe_send_video_ms_max", a.keyframe_send_video_ms);
    if (telemetria)
        telemetria("host_metricas_v2", sessao_id, std::move(host));

    // Bits per millisecond equal kbps: 2,500,000 bytes in 5000 ms give 20,000,000 / 5000 = 4000.
    // Frames are widened to 64 bits before the multiplication by 1000, so it cannot overflow. A
    // divisor of 1 covers an empty window.
    const std::uint64_t divisor = janela_ms == 0 ? 1 : janela_ms;
    nlohmann::json enc = {
        {"motor", resumo.motor},
        {"encoder", resumo.encoder},
        {"controle_dinamico", resumo.controle_dinamico},
        {"bitrate_alvo_kbps", bitrate_bps / 1000},
        {"bitrate_aplicado_kbps", resumo.bitrate_aplicado / 1000},
        {"bitrate_produzido_kbps", multiplicar_saturando(a.bytes_enviados, 8) / divisor},
        {"fps_alvo", fps},
        {"fps_produzido", std::uint64_t{a.frames_enviados} * 1000 / divisor},
        {"altura_alvo", altura_alvo},
        {"janela_ms", janela_ms},
        {"atividade", atividade},
    };
    if (telemetria)
        telemetria("encoder_metricas_v2", sessao_id, std::move(enc));

    // Without events no input report goes out, and the reset below discards whatever the other
    // input fields hold.
    if (a.eventos_delta != 0) {
        nlohmann::json in = nlohmann::json::object();
        app::inserir_percentis(in, "input_espera_ms", a.input_espera_ms);
        p95(in, "injecao_us_p95", a.injecao_us);
        in["eventos_delta"] = a.eventos_delta;
        in["pings_delta"] = a.pings_delta;
        in["fila_max"] = a.fila_max;
        in["overflow_delta"] = a.overflow_delta;
        in["pointer_descartado_delta"] = a.pointer_descartado_delta;
        in["janela_ms"] = janela_ms;
        // Zero stands for no sequence number seen, so the key is omitted.
        if (a.input_seq_ultimo != 0)
            in["input_seq_ultimo"] = a.input_seq_ultimo;
        maximo(in, "input_ate_injecao_ms_max", a.input_ate_injecao_ms);
        maximo(in, "input_ate_frame_ms_max", a.input_ate_frame_ms);
        maximo(in, "injecao_ate_frame_ms_max", a.injecao_ate_frame_ms);
        in["correlacoes_delta"] = a.correlacoes_delta;
        in["local_sucesso_delta"] = a.local_sucesso_delta;
        in["roteado_delta"] = a.roteado_delta;
        in["falhou_delta"] = a.falhou_delta;
        p95(in, "ack_envio_ms_p95", a.ack_envio_ms);
        maximo(in, "ack_envio_ms_max", a.ack_envio_ms);
        maximo(in, "roteado_ms_max", a.roteado_ms);
        if (telemetria)
            telemetria("input_metricas_v2", sessao_id, std::move(in));
    }

    // Runs even without a telemetry receiver, so windows keep advancing. The current drop total
    // becomes the new base, which counts each drop in one window only.
    a = novo_acumulador_metricas(descartes_pre_encode, agora);
}

void relatar_encoder_inicializado(EstadoMotor& e, std::uint32_t motor, const std::string& nome,
                                  bool controle_dinamico, std::uint32_t bitrate, std::uint32_t fps,
                                  std::uint32_t largura, std::uint32_t altura,
                                  const EnviarTelemetria& telemetria) {
    // The state is stored before the receiver check because later metrics windows depend on it
    // even when this report is not sent.
    e.motor = motor;
    e.controle_dinamico = controle_dinamico ? 1 : 2;
    e.bitrate_aplicado = bitrate;
    e.definir_encoder(nome);
    if (!telemetria)
        return;
    telemetria("encoder_inicializado", e.sessao_id,
               {{"motor", nome_motor(motor)},
                {"encoder", nome},
                {"controle_dinamico", controle_dinamico},
                {"bitrate_aplicado_kbps", bitrate / 1000},
                {"fps_configurado", fps},
                {"largura", largura},
                {"altura", altura}});
}

void relatar_config_encoder(EstadoMotor& e, std::uint32_t bitrate_pedido, bool temporario,
                            const std::optional<encode::ErroEncoder>& erro,
                            const EnviarTelemetria& telemetria) {
    // A boost is recorded but never reported. The flag is set even if the boost failed, since it
    // marks the next non-temporary call as the return from it.
    if (temporario) {
        if (!erro)
            e.bitrate_aplicado = bitrate_pedido;
        e.bitrate_temporario = true;
        return;
    }
    // Reads and clears the flag in one step. In a sequence of boost, return and a later change,
    // only the later change sends telemetry; the return just updates the applied bitrate.
    const bool era_temporario = e.bitrate_temporario.exchange(false);
    if (!erro)
        e.bitrate_aplicado = bitrate_pedido;
    if (era_temporario || !telemetria)
        return;
    const ResumoMotor r = ler_estado_motor(e);
    nlohmann::json d = {{"motor", r.motor},
                        {"controle_dinamico", r.controle_dinamico},
                        {"bitrate_solicitado_kbps", bitrate_pedido / 1000},
                        {"temporario_keyframe", false}};
    if (!erro) {
        d["bitrate_aplicado_kbps"] = bitrate_pedido / 1000;
        d["confirmacao"] = "icodecapi_ok";
        telemetria("encoder_config_aplicada", e.sessao_id, std::move(d));
        return;
    }
    // Sistema errors bring their own context; the other two kinds get fixed text, so that
    // etapa_do_contexto_encoder can derive the stage for all three.
    std::string contexto;
    switch (erro->tipo) {
        case encode::ErroEncoder::Tipo::NenhumEncoder:
            contexto = "encoder";
            break;
        case encode::ErroEncoder::Tipo::SaidaInvalida:
            contexto = "set_bitrate";
            break;
        case encode::ErroEncoder::Tipo::Sistema:
            contexto = erro->contexto();
            break;
    }
    d["etapa"] = etapa_do_contexto_encoder(contexto);
    // A failed attempt left this field untouched, so it still holds the last bitrate recorded as
    // applied, next to the requested one.
    d["bitrate_aplicado_kbps"] = e.bitrate_aplicado.load() / 1000;
    telemetria("encoder_config_falhou", e.sessao_id, std::move(d));
}

}  // namespace telvix::pipeline
