/*
 * Converts captured BGRA frames to NV12 in memory, encodes them as H.264 and queues the packets
 * for sending. One function builds the converter and encoder for a source size, and another takes
 * that state through each frame. The state remembers which frame its NV12 came from, so a frame
 * can reuse it, update only the changed areas or be converted whole. Bitrate and key-frame
 * requests are applied before the frame is encoded.
 */
#include "pipeline/codec_dxgi.hpp"

#include "pipeline/metricas_pipeline.hpp"

#include <telvix/core/log.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <algorithm>
#include <limits>

namespace telvix::pipeline {

namespace {

// Rounds down to an even number, at least 2, since NV12 stores one chroma sample per 2x2 pixels:
// 853 becomes 852, and 0 or 1 becomes 2.
std::uint32_t par(std::uint32_t v) {
    v &= ~std::uint32_t{1};
    return v < 3 ? 2 : v;
}

// Whole milliseconds, cut down and held within 32 bits; a negative duration gives 0.
std::uint32_t ms_saturados(Duracao d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms <= 0)
        return 0;
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// The areas of the frame that changed since the copy before it, cut to the frame.
std::vector<encode::AreaImagem> areas_alteradas(const captura::Quadro& q) {
    std::vector<encode::AreaImagem> areas;
    areas.reserve(q.sujos.size());
    for (const captura::Retangulo& r : q.sujos) {
        const std::int64_t x0 = std::max<std::int64_t>(r.esquerda, 0);
        const std::int64_t y0 = std::max<std::int64_t>(r.topo, 0);
        const std::int64_t x1 = std::min<std::int64_t>(r.direita, q.largura);
        const std::int64_t y1 = std::min<std::int64_t>(r.base, q.altura);
        // A rectangle wholly outside the frame ends up with x0 >= x1 or y0 >= y1 and is dropped;
        // its negative size would otherwise become a huge unsigned one. One from -10 to 50 across
        // is kept as x = 0, width 50.
        if (x0 < x1 && y0 < y1)
            areas.push_back({static_cast<std::size_t>(x0), static_cast<std::size_t>(y0),
                             static_cast<std::size_t>(x1 - x0), static_cast<std::size_t>(y1 - y0)});
    }
    return areas;
}

bool inteira_devida(const CodecDxgi& codec, const ParametrosCodificacao& p) {
    return conversao_inteira_devida(codec, p.forcar_keyframe, p.t);
}

// Converts the frame: only its changed areas when it is the capture's next copy after the
// frame whose NV12 is kept and no whole conversion is due, else all of it.
bool converter(CodecDxgi& codec, const captura::Quadro& q, const ParametrosCodificacao& p) {
    encode::ConversaoNv12& conversao = *codec.conversao;
    const std::span<const std::uint8_t> bgra = q.textura.bytes();
    // After frame 7 only frame 8 may be converted by areas: frame 9 lists just its own changes,
    // and those of 8 would be lost. A sequence of 0 always takes the whole conversion.
    const bool seguinte = !p.repeticao && q.sequencia != 0 &&
                          q.sequencia == codec.sequencia_convertida + 1 &&
                          !inteira_devida(codec, p);
    const bool ok = seguinte ? conversao.converter_alteracoes(bgra, areas_alteradas(q))
                             : conversao.converter(bgra);
    if (!ok)
        return false;
    codec.nv12_do_ultimo = true;
    codec.nv12_inteiro = !seguinte;
    // A repeat's copy was taken before its decision instant: converting it whole again brings
    // nothing newer than that copy.
    if (!seguinte && !p.repeticao)
        codec.ultima_inteira = p.t;
    codec.sequencia_convertida = q.sequencia;
    codec.pixels_convertidos = bgra.data();
    return true;
}

}  // namespace

// Due on a forced key frame, before the first recorded whole conversion, and once
// kIntervaloInteira has passed, that exact instant included.
bool conversao_inteira_devida(const CodecDxgi& codec, bool forcar_keyframe, Instante t) {
    return forcar_keyframe || !codec.ultima_inteira ||
           t - *codec.ultima_inteira >= kIntervaloInteira;
}

// Never scales up: a target of 0 or at least the source height keeps the source size, made even.
// Otherwise the width follows the ratio in 64-bit arithmetic: 1366x768 at 480 gives 853, then 852.
TamanhoSaida tamanho_saida(std::uint32_t largura_origem, std::uint32_t altura_origem,
                           std::uint32_t altura_alvo) {
    if (altura_alvo == 0 || altura_alvo >= altura_origem)
        return {par(largura_origem), par(altura_origem)};
    const std::uint32_t altura = par(altura_alvo);
    const auto largura = static_cast<std::uint32_t>(std::uint64_t{largura_origem} * altura /
                                                    std::max<std::uint32_t>(altura_origem, 1));
    return {par(largura), altura};
}

std::expected<CodecDxgi, ErroPipeline> criar_conversor_e_encoder(
    const ServicosMotor& servicos, std::uint32_t largura_origem, std::uint32_t altura_origem,
    std::uint32_t bitrate_bps, std::uint32_t fps, std::uint32_t altura_alvo,
    bool preferir_hardware) {
    if (largura_origem < 2 || altura_origem < 2)
        return std::unexpected(
            ErroPipeline(encode::ErroEncoder::saida_invalida("quadro menor que 2x2")));
    CodecDxgi codec;
    codec.largura_origem = largura_origem;
    codec.altura_origem = altura_origem;
    codec.saida = tamanho_saida(largura_origem, altura_origem, altura_alvo);
    codec.conversao.emplace(largura_origem, altura_origem, codec.saida.largura, codec.saida.altura);
    const encode::ConfigEncoder config{codec.saida.largura, codec.saida.altura, bitrate_bps, fps};
    // The shared flag spares later calls a hardware attempt once one has found no encoder.
    if (preferir_hardware && !servicos.achados->encoder_hw_ausente.load()) {
        auto hw = servicos.criar_encoder_hardware(config);
        if (hw) {
            codec.encoder = std::move(*hw);
            return codec;
        }
        // Only a missing encoder falls back to software; other hardware errors go to the caller.
        if (hw.error().tipo != encode::ErroEncoder::Tipo::NenhumEncoder)
            return std::unexpected(ErroPipeline(hw.error()));
        servicos.achados->encoder_hw_ausente.store(true);
    }
    auto sw = servicos.criar_encoder_software(config);
    if (!sw)
        return std::unexpected(ErroPipeline(sw.error()));
    codec.encoder = std::move(*sw);
    return codec;
}

// True means the send queue is closed. False covers a finished frame, missing state or input, and
// a stop request. The bitrate and last-sample arguments belong to the caller and carry over from
// frame to frame.
std::expected<bool, ErroPipeline> codificar_quadro_dxgi(
    CodecDxgi* codec, const captura::Quadro* quadro, Remetente<PacoteVideo>& envio,
    ControlesPipeline& controles, const ParametrosCodificacao& p, std::uint32_t& bitrate_codec,
    std::optional<Instante>& ultima_amostra, const ServicosMotor& servicos) {
    if (!codec || !codec->encoder || !codec->conversao || !quadro)
        return false;
    encode::Encoder& encoder = *codec->encoder;
    // A repeat skips conversion only if the kept NV12 came from this very copy, by sequence and
    // pixel address, and is either whole or not yet due to be.
    const bool reusar = p.repeticao && codec->nv12_do_ultimo &&
                        (codec->nv12_inteiro || !inteira_devida(*codec, p)) &&
                        quadro->sequencia == codec->sequencia_convertida &&
                        quadro->textura.bytes().data() == codec->pixels_convertidos;
    // Whatever ends this step early, the kept NV12 no longer stands for the frame it was given.
    if (!reusar)
        codec->nv12_do_ultimo = false;

    const std::uint32_t alvo = p.boost ? p.bitrate_boost : controles.bitrate_bps.load();
    if (alvo != bitrate_codec) {
        auto r = encoder.set_bitrate(alvo);
        if (!r) {
            log::warn(kAlvoPipeline, "set_bitrate falhou; encoder manteve o alvo anterior",
                      {log::exibir("erro", r.error().texto()), log::campo("alvo", alvo)});
            relatar_config_encoder(controles.estado_motor, alvo, p.boost, r.error(),
                                   servicos.telemetria);
        } else {
            relatar_config_encoder(controles.estado_motor, alvo, p.boost, std::nullopt,
                                   servicos.telemetria);
        }
        // Stored even when the encoder refused, so a failing target is tried and reported once and
        // not at each frame.
        bitrate_codec = alvo;
    }
    if (p.forcar_keyframe) {
        if (auto r = encoder.force_keyframe(); !r)
            return std::unexpected(ErroPipeline(r.error()));
    }

    // Sample times are in units of 100 ns from the pipeline start: 16 ms gives 160000. An instant
    // not after the start gives 0.
    const std::int64_t tempo =
        p.t > p.inicio_pipeline
            ? std::chrono::duration_cast<std::chrono::nanoseconds>(p.t - p.inicio_pipeline)
                      .count() /
                  100
            : 0;
    // Zero for the first sample or when time did not advance. The sample then lasts 1 unit and the
    // packet is given 1 ms.
    const auto intervalo =
        ultima_amostra && p.t > *ultima_amostra
            ? std::chrono::duration_cast<std::chrono::nanoseconds>(p.t - *ultima_amostra)
            : std::chrono::nanoseconds::zero();
    const std::int64_t duracao_amostra = std::max<std::int64_t>(intervalo.count() / 100, 1);
    const auto duracao = intervalo == std::chrono::nanoseconds::zero()
                             ? std::chrono::nanoseconds(1'000'000)
                             : intervalo;
    ultima_amostra = p.t;

    const Instante c0 = servicos.agora();
    // Must come before the conversion, whose buffers were sized for the codec's source and whose
    // areas are cut to the frame's own size.
    if (quadro->largura != codec->largura_origem || quadro->altura != codec->altura_origem)
        return std::unexpected(ErroPipeline(
            encode::ErroEncoder::saida_invalida("quadro de tamanho diferente do codec")));
    if (!reusar && !converter(*codec, *quadro, p))
        return std::unexpected(
            ErroPipeline(encode::ErroEncoder::saida_invalida("quadro menor que o esperado")));
    if (auto r = encoder.codificar_nv12_memoria(codec->conversao->nv12(), tempo, duracao_amostra);
        !r)
        return std::unexpected(ErroPipeline(r.error()));

    // All packets are drained before any is sent, so the time measured below covers conversion and
    // encoding but no waiting on the queue.
    std::vector<encode::PacoteH264> prontos;
    while (auto pacote = encoder.tirar_pacote())
        prontos.push_back(std::move(*pacote));
    // Keeps at most 600 samples until the list is emptied.
    if (!codec->hardware() && codec->tempos_codificacao.size() < 600)
        codec->tempos_codificacao.push_back(ms_saturados(servicos.agora() - c0));

    for (auto& pacote : prontos) {
        // Read per packet, so it includes the wait for earlier ones, while capture instant and
        // duration are the same for all packets of this call.
        const Instante e = servicos.agora();
        if (pacote.chave) {
            const auto bytes = static_cast<std::uint32_t>(std::min<std::size_t>(
                pacote.dados.size(), std::numeric_limits<std::uint32_t>::max()));
            controles.estado_motor.keyframe_bytes = bytes;
            log::info(
                kAlvoPipeline, "keyframe codificado",
                {log::campo("bytes", pacote.dados.size()), log::campo("alvo_kbps", alvo / 1000)});
        }
        PacoteVideo v;
        v.dados = std::make_shared<const std::vector<std::uint8_t>>(std::move(pacote.dados));
        v.duracao = duracao;
        v.instante_captura = p.t;
        v.instante_codificado = e;
        v.guarda_em_voo = p.guarda;
        v.chave = pacote.chave;
        // Waits while the queue is full; a stop request drops the frame instead, so taking
        // the pipeline down never waits on a member that stopped reading.
        for (;;) {
            auto r = envio.send_bloqueante_por(v, std::chrono::milliseconds(100));
            if (r)
                break;
            if (r.error() == ErroEnvio::Fechada)
                return true;
            if (controles.parar.load())
                return false;
        }
    }
    return false;
}

}  // namespace telvix::pipeline
