#pragma once
// The control messages of the session's image settings: the agent's requests, already read
// by the control vocabulary's rules (a missing or mistyped member takes its default), and the
// host's replies as compact JSON texts with their keys in ascending order.
#include "controle_transporte/controle_transporte.hpp"
#include "host/imagem_config_portas.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace telvix::app {

// "perf_feedback", about once a second from the agent's page.
struct PerfFeedback {
    bool ativo = false;
    std::optional<bool> video_vivo;  // none: not a boolean, takes the value of `ativo`
    std::string via;                 // "relay" for a relayed route
    std::uint32_t buffer_ms = 0;
    std::uint32_t frames_descartados_delta = 0;
    std::uint32_t congelamentos_delta = 0;
    std::uint32_t perdidos_delta = 0;
    std::optional<std::uint32_t> rtt_ms;                      // none: not a non-negative integer
    std::optional<std::uint32_t> frames_decodificados_delta;  // none: not a non-negative integer
    // Every key the agent's page sends is there with its type: "ativo" and "video_vivo"
    // booleans, the counts non-negative integers, "via" a text or null, "rtt_ms" a number or
    // null. Only such a report can tell the host that the agent decoded nothing.
    bool completo = false;
};

// "imagem_config".
struct PedidoImagemConfig {
    std::uint32_t fps = 30;              // low 32 bits of a non-negative integer
    std::optional<double> bitrate_mbps;  // any JSON number; none when absent or not a number
    std::uint32_t altura = 0;            // low 32 bits of a non-negative integer
    bool economia_segundo_plano = false;
    std::uint64_t config_seq = 0;
};

// "rede_lenta".
struct PedidoRedeLenta {
    bool on = false;
};

// "perfil_latencia".
struct PedidoPerfilLatencia {
    std::uint64_t perfil = 0;  // 0 when absent or not a non-negative integer
};

// The host's own measurements, kept by its video send task.
struct MedidasVideo {
    std::uint32_t send_video_ms = 0;
    std::uint32_t frame_age_ms = 0;
    std::uint32_t quadros_enviados_delta = 0;  // frames written since the previous sample
};

// One controller sample from a `perf_feedback`. `sem_input_recente`: the agent sent no pointer,
// button, wheel or key input for at least 5 s (or none yet).
AmostraTransporte amostra_de_perf_feedback(const PerfFeedback& pf, MedidasVideo medidas,
                                           bool sem_input_recente);

// "bitrate_mbps" in bits per second: trunc(min(max(x * 1e6, 0), 4294967295)); 3000000 when
// absent.
std::uint32_t bitrate_pedido(std::optional<double> bitrate_mbps);

// A requested height: 0 stays 0 (captured height), anything else is kept within 240..2160.
std::uint32_t altura_pedida(std::uint32_t altura);

// Caps a height h by the encoder's maximum m: m when (m - 1) < (h - 1) in unsigned 32-bit
// arithmetic, h otherwise. 0 on either side means no limit.
std::uint32_t limitar_altura(std::uint32_t h, std::uint32_t altura_maxima);

// The profile asked for: 0 becomes 1, above 7 becomes 7.
std::uint32_t perfil_pedido(std::uint64_t perfil);

// Replies.
std::string mensagem_imagem_config(TaxaVideo em_vigor, std::uint32_t altura, bool economia,
                                   bool preservar_preferencia, std::uint64_t config_seq);
// Unasked: the pipeline imposed a height.
std::string mensagem_imagem_config_imposta(TaxaVideo em_vigor, std::uint32_t altura);
std::string mensagem_imagem_config_auto(TaxaVideo em_vigor, std::uint32_t altura,
                                        std::optional<std::uint8_t> nivel);
std::string mensagem_rede_lenta(bool on, TaxaVideo em_vigor);
std::string mensagem_perfil_latencia(std::uint32_t perfil);

}  // namespace telvix::app
