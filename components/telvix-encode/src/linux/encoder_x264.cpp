// Software encoder: x264 through libavcodec.
#include "encoder_libav.hpp"
#include "tamanho_quadro.hpp"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdint>
#include <thread>

namespace telvix::encode {

namespace linux_av {
namespace {

struct LiberarDicionario {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// The VBV buffer holds a quarter of a second: it bounds a key frame, the largest burst the
// encoder makes, at about what a router's queue holds at that bitrate, so that a narrow link
// does not drop most of it; the frames after it bring the picture back to full quality.
//
// x264 plans its rate control for the frame rate it was opened with (a live source is taken as
// constant-rate): each frame gets the bitrate divided by that rate. At another frame rate the
// same bits per frame come from the bitrate scaled by the ratio, so a new frame rate is a
// bitrate change, which the running encoder takes without a key frame. The buffer stays half a
// quarter of a second of the real bitrate.
void aplicar_taxa(AVCodecContext* c, std::uint32_t bps, std::uint32_t fps_aberto,
                  std::uint32_t fps) {
    const std::uint64_t escalado = std::uint64_t{bps} * std::max<std::uint32_t>(fps_aberto, 1) /
                                   std::max<std::uint32_t>(fps, 1);
    const auto taxa = static_cast<std::int64_t>(std::min<std::uint64_t>(escalado, INT32_MAX));
    c->bit_rate = taxa;
    c->rc_max_rate = taxa;
    c->rc_buffer_size = static_cast<int>(std::max<std::uint32_t>(bps / 4, 1));
}

class EncoderX264 final : public EncoderLibav {
  public:
    explicit EncoderX264(const ConfigEncoder& c) : EncoderLibav("libx264 (software)", c) {}

    bool hardware() const override { return false; }
    bool controle_dinamico() const override { return true; }

    ResultadoEncoder<void> abrir() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return std::unexpected(ErroEncoder::nenhum_encoder());
        contexto_.reset(avcodec_alloc_context3(codec));
        if (!contexto_)
            return std::unexpected(erro_av("MFCreateMediaType out", AVERROR(ENOMEM)));
        AVCodecContext* c = contexto_.get();
        c->width = static_cast<int>(config_.largura);
        c->height = static_cast<int>(config_.altura);
        c->pix_fmt = AV_PIX_FMT_NV12;
        c->time_base = AVRational{1, 10'000'000};  // sample times are in 100-ns units
        c->framerate = AVRational{static_cast<int>(std::max<std::uint32_t>(config_.fps, 1)), 1};
        fps_aberto_ = std::max<std::uint32_t>(config_.fps, 1);
        aplicar_taxa(c, config_.bitrate_bps, fps_aberto_, fps_aberto_);
        c->gop_size = 36000;
        c->max_b_frames = 0;
        // Two slice threads: the encoder's cost halves without adding latency.
        c->thread_count = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 2);
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        AVDictionary* bruto = nullptr;
        av_dict_set(&bruto, "preset", "ultrafast", 0);
        av_dict_set(&bruto, "tune", "zerolatency", 0);
        av_dict_set(&bruto, "profile", "baseline", 0);
        av_dict_set(&bruto, "forced-idr", "1", 0);
        av_dict_set(&bruto, "x264-params",
                    "repeat-headers=1:annexb=1:aud=0:bframes=0:rc-lookahead=0:sync-lookahead=0:"
                    "scenecut=0",
                    0);
        std::unique_ptr<AVDictionary, LiberarDicionario> opcoes(bruto);
        AVDictionary* o = opcoes.release();
        const int r = avcodec_open2(c, codec, &o);
        opcoes.reset(o);
        if (r < 0)
            return std::unexpected(erro_av("SetOutputType", r));
        quadro_.reset(av_frame_alloc());
        if (!quadro_)
            return std::unexpected(erro_av("MFCreateSample (in)", AVERROR(ENOMEM)));
        return {};
    }

    ResultadoEncoder<void> set_bitrate(std::uint32_t bps) override {
        // The wrapper reconfigures the running encoder when it sees new rates on the next frame.
        aplicar_taxa(contexto_.get(), bps, fps_aberto_, config_.fps);
        config_.bitrate_bps = bps;
        return {};
    }

    ResultadoEncoder<bool> mudar_fps(std::uint32_t fps) override {
        config_.fps = std::max<std::uint32_t>(fps, 1);
        aplicar_taxa(contexto_.get(), config_.bitrate_bps, fps_aberto_, config_.fps);
        return true;
    }

    ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                  std::int64_t tempo, std::int64_t) override {
        if (auto r = embrulhar_nv12(quadro_.get(), nv12, config_); !r)
            return r;
        return enviar(quadro_.get(), tempo);
    }

  private:
    QuadroAv quadro_;
    std::uint32_t fps_aberto_ = 1;  // the frame rate x264 was opened with
};

}  // namespace
}  // namespace linux_av

ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_software(const ConfigEncoder& config) {
    linux_av::preparar_libav();
    if (auto r = conferir_tamanho_quadro(config); !r)
        return std::unexpected(r.error());
    auto e = std::make_unique<linux_av::EncoderX264>(config);
    if (auto r = e->abrir(); !r)
        return std::unexpected(r.error());
    return e;
}

}  // namespace telvix::encode
