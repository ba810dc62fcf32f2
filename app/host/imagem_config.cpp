/*
 * Decides the frame rate, bitrate and height of a session's video and tells the client what is in
 * force. Feedback samples move the adaptive state in controle_, while a plain manual request or
 * limits imposed by the pipeline make a new base for it. Background economy suspends that
 * adaptation and leaves controle_ untouched, so its last applied limits can be restored
 * afterwards. Rates go to pipeline_ first, and the values it returns, not the requested ones, are
 * what telemetry and the client's messages report.
 */
#include "host/imagem_config.hpp"

#include <telvix/core/log.hpp>

#include <algorithm>

namespace telvix::app {

namespace {

// A missing level is written as JSON null, which keeps the field present and distinct from level
// 0.
nlohmann::json nivel_ou_nulo(std::optional<std::uint8_t> nivel) {
    return nivel ? nlohmann::json(*nivel) : nlohmann::json(nullptr);
}

}  // namespace

// The limiter is built from the member ligacoes_, since the parameter has been moved from by then;
// ligacoes_ therefore has to be initialized before it. pedido_keyframe must be set, because other
// methods dereference it without a check.
ImagemConfigSessao::ImagemConfigSessao(const Relogio& relogio, PipelineImagem& pipeline,
                                       ArmazemTetoRede& teto_rede, EstatisticasLatencia& latencia,
                                       LigacoesImagemConfig ligacoes)
    : relogio_(relogio),
      pipeline_(pipeline),
      teto_rede_(teto_rede),
      latencia_(latencia),
      ligacoes_(std::move(ligacoes)),
      limitador_keyframe_(ligacoes_.pedido_keyframe) {}

void ImagemConfigSessao::telemetria(std::string_view evento, nlohmann::json detalhes) const {
    if (ligacoes_.telemetria)
        ligacoes_.telemetria(evento, std::move(detalhes));
}

// A session with no input yet counts as having none recently, and so does one whose last input is
// exactly kInputRecente old.
bool ImagemConfigSessao::sem_input_recente() const {
    return !ultimo_input_ || relogio_.agora() - *ultimo_input_ >= kInputRecente;
}

// Goes through the limiter, unlike the places below that set pedido_keyframe directly.
void ImagemConfigSessao::pedir_keyframe_do_agente() {
    limitador_keyframe_.pedir(relogio_.agora());
}

void ImagemConfigSessao::no_tick() {
    limitador_keyframe_.no_tick(relogio_.agora());
}

// Resets the adaptive state for a starting session. Without a hint the controller begins at the
// base limits and the pipeline's rate is left alone. With one it begins at the remembered level,
// and that level's frame rate and bitrate are applied at once; the height is only reported here,
// not changed.
void ImagemConfigSessao::aplicar_dica_rede() {
    economia_segundo_plano_ = false;
    ultimo_input_.reset();
    const std::optional<std::uint8_t> dica = teto_rede_.ler_teto_rede();
    if (!dica) {
        controle_ = novo_controle_transporte(kLimitesBaseInicial);
        return;
    }
    log::info(kAlvoLogHost, "sessão iniciada com dica de rede recente",
              {log::campo("nivel", *dica)});
    controle_ = nivel_inicial_transporte(kLimitesBaseInicial, *dica);
    const TaxaVideo em_vigor =
        pipeline_.aplicar_taxa_controlador(controle_.aplicado.fps, controle_.aplicado.bitrate);
    telemetria("dica_rede_aplicada", {{"nivel", *dica},
                                      {"fps_alvo", em_vigor.fps},
                                      {"bitrate_alvo_kbps", em_vigor.bitrate / 1000},
                                      {"altura_alvo", pipeline_.altura_alvo()}});
}

// One feedback sample is one step of the controller. During background economy samples are
// ignored, so the reduced rate does not teach the controller anything about the link.
boost::asio::awaitable<void> ImagemConfigSessao::tratar_perf_feedback(PerfFeedback pf) {
    if (economia_segundo_plano_)
        co_return;

    // The counter is cumulative, so the previous reading is subtracted: 1200 and then 1260 gives
    // 60 frames sent. A counter that went back, say from 1200 to 40, gives 0 instead of wrapping
    // to a huge unsigned number.
    const std::uint64_t quadros = ligacoes_.contador_quadros
                                      ? ligacoes_.contador_quadros->load(std::memory_order_relaxed)
                                      : 0;
    // frames sent between two samples; the first sample has no interval of its own
    const std::uint64_t enviados =
        quadros_no_ultimo_feedback_ && quadros >= *quadros_no_ultimo_feedback_
            ? quadros - *quadros_no_ultimo_feedback_
            : 0;
    quadros_no_ultimo_feedback_ = quadros;
    // Measurements without a source count as 0, and the frame count is capped at the 32-bit
    // maximum before it is narrowed.
    const MedidasVideo medidas{
        ligacoes_.send_video_ms ? ligacoes_.send_video_ms->load(std::memory_order_relaxed) : 0,
        ligacoes_.frame_age_ms ? ligacoes_.frame_age_ms->load(std::memory_order_relaxed) : 0,
        static_cast<std::uint32_t>(std::min<std::uint64_t>(enviados, UINT32_MAX))};
    const AmostraTransporte amostra = amostra_de_perf_feedback(pf, medidas, sem_input_recente());
    // Only ever raised in this method, and set before the step so that the step already takes it
    // into account.
    if (pipeline_.reconfig_cara())
        controle_.resolucao_cara = true;

    const std::optional<LimitesNivel> novos = passo_controle_transporte(controle_, amostra);
    // No new limits means nothing to apply and no message to the client; a blocked rise is still
    // recorded in telemetry.
    if (!novos) {
        if (controle_.subida_bloqueada) {
            telemetria("controle_transporte_subida_bloqueada",
                       {{"nivel", controle_.nivel},
                        {"teto_aprendido", nivel_ou_nulo(controle_.teto_aprendido)},
                        {"bloqueio_subida_amostras", controle_.bloqueio_subida_amostras}});
        }
        co_return;
    }

    // The level's height is cut to what the pipeline allows, so the values compared, applied and
    // reported below can be lower than the level's own.
    const std::uint32_t altura = limitar_altura(novos->altura, pipeline_.altura_maxima());
    // Read before the new configuration is requested, since that request carries the new height
    // and the comparison below needs the old one.
    const std::uint32_t altura_anterior = pipeline_.altura_alvo();
    const TaxaVideo em_vigor =
        pipeline_.pedir_config_controlador(novos->fps, novos->bitrate, altura);
    // A decoder needs a keyframe to start on a new picture size, so a height change asks for one.
    // A change of frame rate or bitrate alone does not.
    if (altura != altura_anterior) {
        if (ligacoes_.keyframe_pendente)
            ligacoes_.keyframe_pendente->store(true);
        ligacoes_.pedido_keyframe->store(true);
    }
    log::info(kAlvoLogHost, "controle adaptativo ajustou vídeo",
              {log::campo("nivel", controle_.nivel), log::campo("fps", em_vigor.fps),
               log::campo("bitrate", em_vigor.bitrate), log::campo("altura", altura)});

    // The file speaks for the link whose image this session controls: a session that is not
    // the image owner learns from limits it never applied, so only the owner stores.
    if (controle_.motivo == MotivoControle::TetoAprendido && pipeline_.dono_da_imagem()) {
        teto_rede_.gravar_teto_rede(controle_.nivel);
    }

    telemetria(
        "controle_transporte",
        {{"nivel", controle_.nivel},
         {"motivo", texto_motivo(controle_.motivo)},
         {"teto_aprendido", nivel_ou_nulo(controle_.teto_aprendido)},
         {"bloqueio_subida_amostras", controle_.bloqueio_subida_amostras},
         {"fps_alvo", em_vigor.fps},
         {"bitrate_alvo_kbps", em_vigor.bitrate / 1000},
         {"altura_alvo", altura},
         {"buffer_ms", amostra.buffer_ms},
         {"rtt_ms", amostra.rtt_valido ? nlohmann::json(amostra.rtt_ms) : nlohmann::json(nullptr)},
         {"resolucao_cara", controle_.resolucao_cara},
         {"send_video_ms", amostra.send_video_ms},
         {"frame_age_ms", amostra.frame_age_ms},
         {"descartados", amostra.frames_descartados_delta},
         {"congelamentos", amostra.congelamentos_delta},
         {"ativo", amostra.ativo},
         {"video_vivo", amostra.video_vivo},
         {"conteudo_estatico", amostra.conteudo_estatico},
         {"via", amostra.rota ? "relay" : "direto_ou_indefinido"}});

    co_await ligacoes_.enviar_controle(
        mensagem_imagem_config_auto(em_vigor, altura, controle_.nivel));
}

// Handles three cases. Entering or renewing economy applies the requested rate but keeps the
// current height. Leaving economy ignores the requested values and brings back the controller's
// last applied limits: a request for 60 fps that ends economy gets the controller's rate. Any
// other request is the user's own choice and becomes the controller's new base.
boost::asio::awaitable<void> ImagemConfigSessao::tratar_imagem_config(PedidoImagemConfig pedido) {
    const std::uint32_t bitrate = bitrate_pedido(pedido.bitrate_mbps);
    const std::uint32_t altura_req =
        limitar_altura(altura_pedida(pedido.altura), pipeline_.altura_maxima());
    const bool economia = pedido.economia_segundo_plano;
    // Has to be worked out before economia_segundo_plano_ is overwritten further down, as it
    // compares the old state with the new one.
    const bool restauracao_adaptativa = economia_segundo_plano_ && !economia;
    const std::uint32_t altura_anterior = pipeline_.altura_alvo();

    TaxaVideo em_vigor;
    std::uint32_t altura = 0;
    bool preservar_preferencia = true;
    if (economia) {
        // controle_ is deliberately not reset in this branch; its applied limits are what the
        // restoration reads later.
        em_vigor = pipeline_.aplicar_config_manual(pedido.fps, bitrate);
        altura = altura_anterior;
    } else if (restauracao_adaptativa) {
        em_vigor =
            pipeline_.aplicar_taxa_controlador(controle_.aplicado.fps, controle_.aplicado.bitrate);
        altura = controle_.aplicado.altura;
    } else {
        em_vigor = pipeline_.aplicar_config_manual(pedido.fps, bitrate);
        altura = altura_req;
        preservar_preferencia = false;
        // With this engine the base takes the requested rate held to 1..30, not the rate in force:
        // a request for 60 gives 30 and one for 0 gives 1. If the pipeline is running slower at
        // the moment, that lower rate does not become the controller's base.
        const std::uint32_t fps_base = pipeline_.motor() == kMotorDxgiSw
                                           ? std::clamp<std::uint32_t>(pedido.fps, 1, 30)
                                           : em_vigor.fps;
        redefinir_controle(fps_base, em_vigor.bitrate, altura);
    }

    pipeline_.definir_altura_alvo(altura);
    economia_segundo_plano_ = economia;
    // In economy the height is always the previous one, so this skips the keyframe for economy
    // requests and asks for it in the other two cases, even when the height is unchanged.
    if (!(economia && altura == altura_anterior))
        pedir_keyframe_do_agente();

    telemetria("imagem_config", {{"fps_alvo", em_vigor.fps},
                                 {"bitrate_alvo_kbps", em_vigor.bitrate / 1000},
                                 {"altura_alvo", altura},
                                 {"config_seq", pedido.config_seq},
                                 {"economia_segundo_plano", economia},
                                 {"restauracao_adaptativa", restauracao_adaptativa}});
    co_await ligacoes_.enviar_controle(mensagem_imagem_config(
        em_vigor, altura, economia, preservar_preferencia, pedido.config_seq));
}

// Switches between two fixed settings: 8 fps at 1 Mbit/s when on, 30 fps at 3 Mbit/s when off.
// Turning it off does not bring back the rates used before. The height and controle_ stay as they
// were.
boost::asio::awaitable<void> ImagemConfigSessao::tratar_rede_lenta(PedidoRedeLenta pedido) {
    const TaxaVideo em_vigor = pedido.on ? pipeline_.aplicar_config_manual(8, 1'000'000)
                                         : pipeline_.aplicar_config_manual(30, 3'000'000);
    pedir_keyframe_do_agente();
    log::info(kAlvoLogHost, "modo rede lenta", {log::campo("ligado", pedido.on)});
    telemetria("modo_rede_lenta", {{"ligado", pedido.on}});
    co_await ligacoes_.enviar_controle(mensagem_rede_lenta(pedido.on, em_vigor));
}

boost::asio::awaitable<void> ImagemConfigSessao::tratar_perfil_latencia(
    PedidoPerfilLatencia pedido) {
    // The pipeline's returned profile is the one reported, as it may differ from the requested
    // one.
    const std::uint32_t perfil = pipeline_.definir_perfil_latencia(perfil_pedido(pedido.perfil));
    // Cleared so that samples taken under the old profile do not mix with the new one's; the
    // second message below sends the client a matching 0.
    latencia_.zerar();
    log::info(kAlvoLogHost, "perfil de latência aplicado", {log::campo("perfil", perfil)});
    telemetria("perfil_latencia_aplicado", {{"perfil", perfil}});
    co_await ligacoes_.enviar_controle(mensagem_perfil_latencia(perfil));
    co_await ligacoes_.enviar_controle(mensagem_latencia_stats(perfil, 0));
}

// Announces limits that the pipeline has imposed, and acts only for the session that owns the
// image. A height of 0 leaves nothing to announce, so the mark is just cleared.
boost::asio::awaitable<void> ImagemConfigSessao::decidir_imagem_config() {
    if (!pipeline_.dono_da_imagem())
        co_return;
    if (!pipeline_.limites_impostos())
        co_return;
    const std::uint32_t altura = pipeline_.altura_alvo();
    if (altura == 0) {
        pipeline_.limpar_limites_impostos();
        co_return;
    }

    const std::string motor = pipeline_.motor();
    // These values hold for any engine other than the two tested below. kMotorDxgi keeps the
    // pipeline's current rates; kMotorDxgiSw raises the frame rate to 30 but keeps this 2 Mbit/s.
    std::uint32_t fps = 10;
    std::uint32_t bitrate = 2'000'000;
    std::string_view motivo = "gdi_compatibilidade";
    if (motor == kMotorDxgi) {
        fps = pipeline_.fps();
        bitrate = pipeline_.bitrate_bps();
        motivo = "codec_altura_segura";
    } else if (motor == kMotorDxgiSw) {
        fps = 30;
        motivo = "dxgi_sw_sem_encoder_hw";
    }

    const TaxaVideo em_vigor = pipeline_.aplicar_config_manual(fps, bitrate);
    ligacoes_.pedido_keyframe->store(true);
    if (!co_await ligacoes_.enviar_controle(mensagem_imagem_config_imposta(em_vigor, altura))) {
        co_return;  // limites_impostos stays set: the next tick tries again
    }
    // Done only after the client got the message, so a failed send leaves the controller's state
    // alone. The base takes the frame rate chosen above, but the bitrate that is in force.
    redefinir_controle(fps, em_vigor.bitrate, altura);
    pipeline_.limpar_limites_impostos();
    telemetria("imagem_config_auto", {{"motivo", motivo},
                                      {"altura_alvo", altura},
                                      {"fps_alvo", em_vigor.fps},
                                      {"bitrate_alvo_kbps", em_vigor.bitrate / 1000}});
}

// Tells the client the current rates whenever this engine's frame rate ceiling differs from the
// last one announced. The message carries no level, because the change does not come from a
// controller step.
boost::asio::awaitable<void> ImagemConfigSessao::anunciar_teto_dxgi_sw() {
    if (pipeline_.motor() != kMotorDxgiSw)
        co_return;
    const std::uint32_t teto = pipeline_.teto_fps();
    if (teto == teto_fps_anunciado_)
        co_return;
    const TaxaVideo em_vigor{pipeline_.fps(), pipeline_.bitrate_bps()};
    if (co_await ligacoes_.enviar_controle(
            mensagem_imagem_config_auto(em_vigor, pipeline_.altura_alvo(), std::nullopt))) {
        // Remembered only after a successful send, so a failed one is tried again at the next
        // call.
        teto_fps_anunciado_ = teto;
    }
}

// The given limits replace the controller's base, so later steps start from them.
void ImagemConfigSessao::redefinir_controle(std::uint32_t fps, std::uint32_t bitrate,
                                            std::uint32_t altura) {
    redefinir_controle_transporte(controle_, {fps, bitrate, altura});
}

}  // namespace telvix::app
