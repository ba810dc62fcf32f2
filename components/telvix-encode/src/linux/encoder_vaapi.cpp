// Hardware encoder: VA-API through libavcodec, where the machine has a render node with an
// H.264 encoding entry point.
#include "encoder_libav.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace telvix::encode {

namespace linux_av {
namespace {

class EncoderVaapi final : public EncoderLibav {
  public:
    explicit EncoderVaapi(const ConfigEncoder& c) : EncoderLibav("VA-API H.264 (hardware)", c) {}

    bool hardware() const override { return true; }
    bool controle_dinamico() const override { return true; }

    // NenhumEncoder when there is no device or no encoder for it.
    ResultadoEncoder<void> abrir() {
        AVBufferRef* dispositivo = nullptr;
        if (av_hwdevice_ctx_create(&dispositivo, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
            return std::unexpected(ErroEncoder::nenhum_encoder());
        dispositivo_.reset(dispositivo);
        codec_ = avcodec_find_encoder_by_name("h264_vaapi");
        if (!codec_)
            return std::unexpected(ErroEncoder::nenhum_encoder());
        quadro_sw_.reset(av_frame_alloc());
        quadro_hw_.reset(av_frame_alloc());
        if (!quadro_sw_ || !quadro_hw_)
            return std::unexpected(erro_av("MFCreateSample (in)", AVERROR(ENOMEM)));
        return abrir_contexto();
    }

    // The driver takes its rate settings only at start, so a new bitrate rebuilds the encoder;
    // the new stream starts with an IDR.
    ResultadoEncoder<void> set_bitrate(std::uint32_t bps) override {
        const auto anterior = config_.bitrate_bps;
        config_.bitrate_bps = bps;
        if (auto r = abrir_contexto(); !r) {
            config_.bitrate_bps = anterior;
            if (auto volta = abrir_contexto(); !volta)
                return volta;
            return std::unexpected(ErroEncoder::sistema("set_bitrate", r.error().falha.fonte.codigo,
                                                        r.error().falha.fonte.mensagem));
        }
        return {};
    }

    ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                  std::int64_t tempo, std::int64_t) override {
        if (auto r = embrulhar_nv12(quadro_sw_.get(), nv12, config_); !r)
            return r;
        av_frame_unref(quadro_hw_.get());
        int r = av_hwframe_get_buffer(quadros_.get(), quadro_hw_.get(), 0);
        if (r >= 0)
            r = av_hwframe_transfer_data(quadro_hw_.get(), quadro_sw_.get(), 0);
        av_frame_unref(quadro_sw_.get());
        if (r < 0)
            return std::unexpected(erro_av("AddBuffer", r));
        return enviar(quadro_hw_.get(), tempo);
    }

  private:
    ResultadoEncoder<void> abrir_contexto() {
        contexto_.reset();
        quadros_.reset(av_hwframe_ctx_alloc(dispositivo_.get()));
        if (!quadros_)
            return std::unexpected(erro_av("MFCreateDXGIDeviceManager", AVERROR(ENOMEM)));
        auto* q = reinterpret_cast<AVHWFramesContext*>(quadros_->data);
        q->format = AV_PIX_FMT_VAAPI;
        q->sw_format = AV_PIX_FMT_NV12;
        q->width = static_cast<int>(config_.largura);
        q->height = static_cast<int>(config_.altura);
        q->initial_pool_size = 8;
        if (const int r = av_hwframe_ctx_init(quadros_.get()); r < 0)
            return std::unexpected(erro_av("SetInputType", r));
        contexto_.reset(avcodec_alloc_context3(codec_));
        if (!contexto_)
            return std::unexpected(erro_av("MFCreateMediaType out", AVERROR(ENOMEM)));
        AVCodecContext* c = contexto_.get();
        c->width = q->width;
        c->height = q->height;
        c->pix_fmt = AV_PIX_FMT_VAAPI;
        c->hw_frames_ctx = av_buffer_ref(quadros_.get());
        c->time_base = AVRational{1, 10'000'000};
        c->framerate = AVRational{static_cast<int>(config_.fps ? config_.fps : 1), 1};
        c->bit_rate = config_.bitrate_bps;
        c->rc_max_rate = config_.bitrate_bps;
        c->rc_buffer_size = static_cast<int>(config_.bitrate_bps / 2);
        c->gop_size = 36000;
        c->max_b_frames = 0;
        c->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        av_opt_set(c->priv_data, "rc_mode", "CBR", 0);
        av_opt_set_int(c->priv_data, "async_depth", 1, 0);
        av_opt_set(c->priv_data, "aud", "0", 0);
        if (const int r = avcodec_open2(c, codec_, nullptr); r < 0) {
            contexto_.reset();
            return std::unexpected(erro_av("SetOutputType", r));
        }
        ultimo_pts_ = INT64_MIN;
        return {};
    }

    BufferAv dispositivo_;
    BufferAv quadros_;
    const AVCodec* codec_ = nullptr;
    QuadroAv quadro_sw_;
    QuadroAv quadro_hw_;
};

}  // namespace
}  // namespace linux_av

ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_hardware(const ConfigEncoder& config) {
    linux_av::preparar_libav();
    if (config.largura < 2 || config.altura < 2 || config.largura % 2 || config.altura % 2)
        return std::unexpected(ErroEncoder::saida_invalida("tamanho de quadro inválido"));
    auto e = std::make_unique<linux_av::EncoderVaapi>(config);
    if (auto r = e->abrir(); !r)
        return std::unexpected(r.error());
    return e;
}

}  // namespace telvix::encode
