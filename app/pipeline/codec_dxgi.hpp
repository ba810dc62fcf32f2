#pragma once
// The engine's codec: conversion of captured BGRA frames to NV12 (scaled to the wanted height
// on the way) and an H.264 encoder; and the step that runs it on one frame and queues the
// packets for the fan-out. The conversion runs on the CPU: this system has no GPU video
// processor to do it.
#include "pipeline/controles.hpp"
#include "pipeline/erro_pipeline.hpp"
#include "pipeline/pacote_video.hpp"
#include "pipeline/servicos_motor.hpp"

#include <telvix/captura/duplicacao.hpp>
#include <telvix/core/fila.hpp>
#include <telvix/encode/conversao_nv12.hpp>
#include <telvix/encode/encoder.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace telvix::pipeline {

struct TamanhoSaida {
    std::uint32_t largura = 0;
    std::uint32_t altura = 0;
    friend bool operator==(const TamanhoSaida&, const TamanhoSaida&) = default;
};

// The encoder's size for a source frame and a target height (0: the source height). Scaled
// sizes keep the aspect ratio; every size is rounded down to even numbers, at least 2, since
// NV12 has no odd sizes (an odd last column or row of the screen is left out).
TamanhoSaida tamanho_saida(std::uint32_t largura_origem, std::uint32_t altura_origem,
                           std::uint32_t altura_alvo);

struct CodecDxgi {
    std::uint32_t largura_origem = 0, altura_origem = 0;  // the frames it takes
    TamanhoSaida saida;                                   // the frames it encodes
    // Scaling and NV12 conversion; it keeps the NV12 of the frame it converted last.
    std::optional<encode::ConversaoNv12> conversao;
    // The kept NV12 is the conversion of the frame handed to the last step, copy number
    // `sequencia_convertida` of the capture (0: not counted): an idle repeat of that frame
    // encodes it again, and the capture's next copy converts only its changed areas.
    bool nv12_do_ultimo = false;
    bool nv12_inteiro = false;  // ... converted whole, not only by its changed areas
    std::uint64_t sequencia_convertida = 0;
    const std::uint8_t* pixels_convertidos = nullptr;  // the image that frame showed
    // Decision instant of the last frame converted whole from a copy taken at or after it:
    // nothing in the kept NV12 is older than that copy, except what the capture's changed
    // areas missed since.
    std::optional<Instante> ultima_inteira;
    std::unique_ptr<encode::Encoder> encoder;
    // Software encoder only: cost in ms of conversion and encoding, per frame, at most 600
    // per 5 s window.
    std::vector<std::uint32_t> tempos_codificacao;

    bool hardware() const { return encoder && encoder->hardware(); }
};

// A conversion by areas trusts the capture's changed areas. Should a change ever escape them,
// it must not stay on the agent's screen: every key frame, and a frame at least once a second,
// are converted whole from a fresh copy of the screen.
inline constexpr Duracao kIntervaloInteira = std::chrono::seconds(1);

// Whether the frame decided at t must be a whole conversion of a fresh copy.
bool conversao_inteira_devida(const CodecDxgi& codec, bool forcar_keyframe, Instante t);

// Builds the converter and an encoder: the hardware one when preferred and present, else the
// software one. A machine found without a hardware encoder is remembered for the process.
std::expected<CodecDxgi, ErroPipeline> criar_conversor_e_encoder(
    const ServicosMotor& servicos, std::uint32_t largura_origem, std::uint32_t altura_origem,
    std::uint32_t bitrate_bps, std::uint32_t fps, std::uint32_t altura_alvo,
    bool preferir_hardware);

struct ParametrosCodificacao {
    bool forcar_keyframe = false;
    bool repeticao = false;  // the frame of the last step again (idle repeats)
    bool boost = false;      // use bitrate_boost instead of the cell (idle repeats)
    std::uint32_t bitrate_boost = 0;
    Instante inicio_pipeline{};  // origin of sample times
    Instante t{};                // the decision instant of this frame
    std::shared_ptr<GuardaEmVoo> guarda;
};

// Applies the wanted bitrate and key-frame request, converts and encodes one frame and queues
// its packets, waiting while the queue is full. Gives true when the queue was found closed (no
// member left). Nothing happens without a codec or a frame. A repeat of the frame converted
// last is encoded from the kept NV12 without converting; the copy that follows it converts
// only what its changed areas reach.
std::expected<bool, ErroPipeline> codificar_quadro_dxgi(
    CodecDxgi* codec, const captura::Quadro* quadro, Remetente<PacoteVideo>& envio,
    ControlesPipeline& controles, const ParametrosCodificacao& p, std::uint32_t& bitrate_codec,
    std::optional<Instante>& ultima_amostra, const ServicosMotor& servicos);

}  // namespace telvix::pipeline
