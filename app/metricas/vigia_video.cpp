/*
 * Turns a packet counter, polled at each tick, into the start and end of a video stall. The
 * progress half has to run before the stall half, so that a packet seen at this tick moves the
 * last-progress instant before the gap is measured. The stall flag they share lets each stall be
 * reported once and ended once.
 */
#include "metricas/vigia_video.hpp"

#include "metricas/tempo.hpp"

#include <telvix/core/log.hpp>

namespace telvix::app {

VigiaVideo::VigiaVideo(const Relogio& relogio, LigacoesVigiaVideo ligacoes)
    : ligacoes_(std::move(ligacoes)),
      instante_ultimo_quadro_(relogio.agora()),
      inicio_travamento_(instante_ultimo_quadro_) {}

void VigiaVideo::verificar_progresso(Relogio::Instante inicio_tick) {
    const std::uint64_t quadros = ligacoes_.contador_quadros->load(std::memory_order_relaxed);
    // Any difference counts as progress, so a counter that went back does too.
    if (quadros == quadros_vistos_)
        return;
    quadros_vistos_ = quadros;
    instante_ultimo_quadro_ = inicio_tick;
    if (!travado_)
        return;
    const std::uint64_t s = segundos_inteiros(inicio_travamento_, inicio_tick);
    log::warn(kAlvoLogHost, "vídeo voltou após travar", {log::campo("segundos", s)});
    if (ligacoes_.telemetria)
        ligacoes_.telemetria("video_destravou", {{"parado_s", s}});
    travado_ = false;
}

void VigiaVideo::verificar_travamento(Relogio::Instante inicio_tick) {
    if (travado_ || !ligacoes_.conectado->load(std::memory_order_relaxed))
        return;
    if (segundos_inteiros(instante_ultimo_quadro_, inicio_tick) < kLimiteTravamentoSegundos) {
        return;
    }
    travado_ = true;
    // Dated back to the last progress, so the recovery reports the whole gap.
    inicio_travamento_ = instante_ultimo_quadro_;
    log::warn(kAlvoLogHost, "nenhum frame do pipeline; pedindo keyframe",
              {log::campo("segundos", kLimiteTravamentoSegundos)});
    if (ligacoes_.telemetria)
        ligacoes_.telemetria("video_travado", nlohmann::json::object());
    ligacoes_.pedido_keyframe->store(true);
}

}  // namespace telvix::app
