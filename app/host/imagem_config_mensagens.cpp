/*
 * Converts between control messages and the values the session works with. Requests become a
 * controller sample or numbers within fixed bounds, and replies become JSON text built from the
 * values passed in. The functions keep no state and never touch the pipeline, so a reply is only
 * as current as the rates its caller hands over.
 */
#include "host/imagem_config_mensagens.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace telvix::app {

namespace {
constexpr std::uint32_t kBitratePadrao = 3'000'000;

double mbps(std::uint32_t bitrate) {
    return static_cast<double>(bitrate) / 1'000'000.0;
}
}  // namespace

AmostraTransporte amostra_de_perf_feedback(const PerfFeedback& pf, MedidasVideo medidas,
                                           bool sem_input_recente) {
    AmostraTransporte a;
    a.rtt_valido = pf.rtt_ms.has_value();
    // The 0 only fills the field when no round-trip time came; rtt_valido tells it apart from a
    // measured 0.
    a.rtt_ms = pf.rtt_ms.value_or(0);
    a.buffer_ms = pf.buffer_ms;
    a.frames_descartados_delta = pf.frames_descartados_delta;
    a.congelamentos_delta = pf.congelamentos_delta;
    a.send_video_ms = medidas.send_video_ms;
    a.frame_age_ms = medidas.frame_age_ms;
    a.perdidos_delta = pf.perdidos_delta;
    a.ativo = pf.ativo;
    a.video_vivo = pf.video_vivo.value_or(pf.ativo);
    a.rota = pf.via == "relay";
    a.conteudo_estatico = pf.ativo && sem_input_recente;
    // An empty optional equals neither false nor 0, so a report lacking either member never counts
    // as nothing decoded.
    a.nada_decodificado =
        pf.completo && pf.video_vivo == false && pf.frames_decodificados_delta == 0u;
    a.quadros_enviados_delta = medidas.quadros_enviados_delta;
    return a;
}

std::uint32_t bitrate_pedido(std::optional<double> bitrate_mbps) {
    if (!bitrate_mbps)
        return kBitratePadrao;
    const double bps = *bitrate_mbps * 1'000'000.0;
    // The negated test also catches NaN, which fails every comparison and must not reach the cast.
    if (!(bps > 0.0))
        return 0;  // negative, zero or not a number
    // Tested before the cast, because converting a double outside the 32-bit range is undefined;
    // infinity ends here too.
    if (bps >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(std::trunc(bps));
}

std::uint32_t altura_pedida(std::uint32_t altura) {
    // Without this early return the clamp would turn 0 into 240.
    if (altura == 0)
        return 0;
    return std::clamp<std::uint32_t>(altura, 240, 2160);
}

std::uint32_t limitar_altura(std::uint32_t h, std::uint32_t altura_maxima) {
    // Subtracting 1 wraps 0 to 4294967295: a maximum of 0 never caps, while h = 0 with a maximum
    // of 1080 gives 1080.
    return (altura_maxima - 1u) < (h - 1u) ? altura_maxima : h;
}

std::uint32_t perfil_pedido(std::uint64_t perfil) {
    if (perfil == 0)
        return 1;
    // The minimum is taken in 64 bits, since narrowing first would turn 4294967296 into 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(perfil, 7));
}

std::string mensagem_imagem_config(TaxaVideo em_vigor, std::uint32_t altura, bool economia,
                                   bool preservar_preferencia, std::uint64_t config_seq) {
    return nlohmann::json{{"t", "imagem_config"},
                          {"fps", em_vigor.fps},
                          {"bitrate_mbps", mbps(em_vigor.bitrate)},
                          {"altura", altura},
                          {"economia_segundo_plano", economia},
                          {"preservar_preferencia", preservar_preferencia},
                          {"config_seq", config_seq}}
        .dump();
}

std::string mensagem_imagem_config_imposta(TaxaVideo em_vigor, std::uint32_t altura) {
    return nlohmann::json{{"t", "imagem_config"},
                          {"fps", em_vigor.fps},
                          {"bitrate_mbps", mbps(em_vigor.bitrate)},
                          {"altura", altura}}
        .dump();
}

std::string mensagem_imagem_config_auto(TaxaVideo em_vigor, std::uint32_t altura,
                                        std::optional<std::uint8_t> nivel) {
    // Whole kilobits: the division drops the remainder, so 2500999 is sent as 2500.
    nlohmann::json m{{"t", "imagem_config_auto"},
                     {"fps", em_vigor.fps},
                     {"bitrate_kbps", em_vigor.bitrate / 1000},
                     {"altura", altura}};
    if (nivel)
        m["nivel"] = *nivel;
    return m.dump();
}

std::string mensagem_rede_lenta(bool on, TaxaVideo em_vigor) {
    // The bitrate goes out in plain bits per second here, unlike the other replies.
    return nlohmann::json{
        {"t", "rede_lenta"}, {"on", on}, {"fps", em_vigor.fps}, {"bitrate", em_vigor.bitrate}}
        .dump();
}

std::string mensagem_perfil_latencia(std::uint32_t perfil) {
    return nlohmann::json{{"t", "perfil_latencia"}, {"perfil", perfil}}.dump();
}

}  // namespace telvix::app
