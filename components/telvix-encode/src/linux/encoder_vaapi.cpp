// Hardware encoder: VA-API through libavcodec, where the machine has a render node with an
// H.264 encoding entry point.
#include <telvix/encode/dispositivo_h264.hpp>

#include "encoder_libav.hpp"
#include "tamanho_quadro.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/opt.h>
}

#include <va/va.h>

#include <algorithm>
#include <vector>

namespace telvix::encode {

namespace linux_av {
namespace {

// How the display encodes the stream's profile (Constrained Baseline): with the full slice
// encoder, only with the low-power one, or not at all.
enum class EntradaH264 { Nenhuma, Completa, BaixoConsumo };

// Both lists are sized to the driver's stated maximum before the query, because the driver writes
// into them without being told their size. The returned counts are clamped to that maximum before
// use. The full slice encoder wins when both entry points exist.
EntradaH264 entrada_h264(VADisplay display) {
    const int max_perfis = vaMaxNumProfiles(display);
    const int max_entradas = vaMaxNumEntrypoints(display);
    if (max_perfis <= 0 || max_entradas <= 0)
        return EntradaH264::Nenhuma;
    std::vector<VAProfile> perfis(static_cast<std::size_t>(max_perfis));
    int n_perfis = 0;
    if (vaQueryConfigProfiles(display, perfis.data(), &n_perfis) != VA_STATUS_SUCCESS)
        return EntradaH264::Nenhuma;
    perfis.resize(static_cast<std::size_t>(std::clamp(n_perfis, 0, max_perfis)));
    if (std::find(perfis.begin(), perfis.end(), VAProfileH264ConstrainedBaseline) == perfis.end())
        return EntradaH264::Nenhuma;
    std::vector<VAEntrypoint> entradas(static_cast<std::size_t>(max_entradas));
    int n = 0;
    if (vaQueryConfigEntrypoints(display, VAProfileH264ConstrainedBaseline, entradas.data(), &n) !=
        VA_STATUS_SUCCESS)
        return EntradaH264::Nenhuma;
    entradas.resize(static_cast<std::size_t>(std::clamp(n, 0, max_entradas)));
    if (std::find(entradas.begin(), entradas.end(), VAEntrypointEncSlice) != entradas.end())
        return EntradaH264::Completa;
    if (std::find(entradas.begin(), entradas.end(), VAEntrypointEncSliceLP) != entradas.end())
        return EntradaH264::BaixoConsumo;
    return EntradaH264::Nenhuma;
}

// One encoding stream at a fixed rate: the driver takes its rate settings only at start, so
// the encoder on top opens a new stream for a new bitrate.
class FluxoVaapi final : public EncoderLibav {
  public:
    // Only stores the settings; abrir must succeed before the first frame is encoded.
    FluxoVaapi(const ConfigEncoder& c, BufferAv dispositivo, const AVCodec* codec,
               bool baixo_consumo)
        : EncoderLibav("VA-API H.264 (hardware)", c),
          dispositivo_(std::move(dispositivo)),
          codec_(codec),
          baixo_consumo_(baixo_consumo) {}

    bool hardware() const override { return true; }
    // This answer makes EncoderHardware replace the stream on a bitrate change instead of calling
    // set_bitrate below.
    bool controle_dinamico() const override { return false; }

    ResultadoEncoder<void> set_bitrate(std::uint32_t) override {
        return std::unexpected(ErroEncoder::saida_invalida("taxa fixa no fluxo VA-API"));
    }

    // Builds the surface pool first and the codec context second, because the context needs a
    // reference to the initialised pool before it is opened.
    ResultadoEncoder<void> abrir() {
        quadro_sw_.reset(av_frame_alloc());
        quadro_hw_.reset(av_frame_alloc());
        if (!quadro_sw_ || !quadro_hw_)
            return std::unexpected(erro_av("MFCreateSample (in)", AVERROR(ENOMEM)));
        quadros_.reset(av_hwframe_ctx_alloc(dispositivo_.get()));
        if (!quadros_)
            return std::unexpected(erro_av("MFCreateDXGIDeviceManager", AVERROR(ENOMEM)));
        // Surfaces live in video memory in the VA-API format, while sw_format tells the layout
        // used when data is uploaded to them. These fields must be set before the pool is
        // initialised.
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
        // The context gets its own reference and releases it when freed, independently of the one
        // kept in this object.
        c->hw_frames_ctx = av_buffer_ref(quadros_.get());
        // Timestamps count units of 100 ns, so one second is 10,000,000.
        c->time_base = AVRational{1, 10'000'000};
        // A rate of 0 becomes 1, since a zero frame rate is not valid.
        c->framerate = AVRational{static_cast<int>(config_.fps ? config_.fps : 1), 1};
        c->bit_rate = config_.bitrate_bps;
        // A maximum equal to the target, together with the CBR mode below, asks for a constant
        // rate. The buffer holds half a second of data: at 4,000,000 bits per second it is
        // 2,000,000 bits.
        c->rc_max_rate = config_.bitrate_bps;
        c->rc_buffer_size = static_cast<int>(config_.bitrate_bps / 2);
        // Periodic keyframes are rare, one every 10 minutes at 60 fps, so others come from
        // force_keyframe.
        c->gop_size = 36000;
        // Without B-frames, packets come out in input order and no frame waits for a later one.
        // The Baseline profile does not allow them anyway.
        c->max_b_frames = 0;
        c->profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
        // These fields only describe the colours in the stream; no conversion happens here, so the
        // input must already be limited-range BT.709.
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        av_opt_set(c->priv_data, "rc_mode", "CBR", 0);
        // A depth of 1 keeps the encoder from holding several frames in flight, which would delay
        // their packets.
        av_opt_set_int(c->priv_data, "async_depth", 1, 0);
        av_opt_set(c->priv_data, "aud", "0", 0);
        // Needed when the driver offers only the low-power entry point, as the encoder would
        // otherwise look for the full one.
        if (baixo_consumo_)
            av_opt_set_int(c->priv_data, "low_power", 1, 0);
        if (const int r = avcodec_open2(c, codec_, nullptr); r < 0) {
            contexto_.reset();
            return std::unexpected(erro_av("SetOutputType", r));
        }
        return {};
    }

    // Wraps the caller's memory, uploads it to a surface from the pool and sends that surface to
    // the codec. The duration is not used.
    ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                  std::int64_t tempo, std::int64_t) override {
        if (auto r = embrulhar_nv12(quadro_sw_.get(), nv12, config_); !r)
            return r;
        av_frame_unref(quadro_hw_.get());
        int r = av_hwframe_get_buffer(quadros_.get(), quadro_hw_.get(), 0);
        // Skipped when no surface was obtained; r then still carries that first error to the check
        // below.
        if (r >= 0)
            r = av_hwframe_transfer_data(quadro_hw_.get(), quadro_sw_.get(), 0);
        // Done before the error check, so that no path leaves the frame pointing at the caller's
        // memory after the return.
        av_frame_unref(quadro_sw_.get());
        if (r < 0)
            return std::unexpected(erro_av("AddBuffer", r));
        return enviar(quadro_hw_.get(), tempo);
    }

  private:
    BufferAv dispositivo_;
    BufferAv quadros_;
    const AVCodec* codec_;
    bool baixo_consumo_;
    QuadroAv quadro_sw_;
    QuadroAv quadro_hw_;
};

// Owns the VA-API device and opens streams on it. The driver is asked for its encoding entry point
// once, and the answer serves all streams of this device.
class DispositivoVaapi final : public DispositivoH264 {
  public:
    // NenhumEncoder when there is no VA-API device or libavcodec has no VA-API H.264 encoder.
    static ResultadoEncoder<std::unique_ptr<DispositivoH264>> abrir() {
        const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
        if (!codec)
            return std::unexpected(ErroEncoder::nenhum_encoder());
        AVBufferRef* bruto = nullptr;
        // The null device name lets the library choose the default one. A failure of whatever
        // cause is reported as no encoder available.
        if (av_hwdevice_ctx_create(&bruto, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0)
            return std::unexpected(ErroEncoder::nenhum_encoder());
        BufferAv dispositivo(bruto);
        const auto* hw = reinterpret_cast<const AVHWDeviceContext*>(dispositivo->data);
        const auto* va = static_cast<const AVVAAPIDeviceContext*>(hw->hwctx);
        const EntradaH264 entrada = entrada_h264(va->display);
        // A device that cannot encode H.264 is still returned; criar_encoder_hardware_em rejects
        // it through codifica_h264.
        return std::make_unique<DispositivoVaapi>(std::move(dispositivo), codec, entrada);
    }

    DispositivoVaapi(BufferAv dispositivo, const AVCodec* codec, EntradaH264 entrada)
        : dispositivo_(std::move(dispositivo)), codec_(codec), entrada_(entrada) {}

    bool codifica_h264() const override { return entrada_ != EntradaH264::Nenhuma; }

    ResultadoEncoder<std::unique_ptr<Encoder>> abrir_fluxo(const ConfigEncoder& config) override {
        // Each stream holds its own reference to the device, so during a bitrate change the old
        // and the new stream can exist together.
        BufferAv ref(av_buffer_ref(dispositivo_.get()));
        if (!ref)
            return std::unexpected(erro_av("MFCreateDXGIDeviceManager", AVERROR(ENOMEM)));
        auto f = std::make_unique<FluxoVaapi>(config, std::move(ref), codec_,
                                              entrada_ == EntradaH264::BaixoConsumo);
        // On failure the half-built stream is destroyed here, and the device remains available for
        // another attempt.
        if (auto r = f->abrir(); !r)
            return std::unexpected(r.error());
        return f;
    }

  private:
    BufferAv dispositivo_;
    const AVCodec* codec_;
    EntradaH264 entrada_;
};

}  // namespace
}  // namespace linux_av

ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_hardware(const ConfigEncoder& config) {
    linux_av::preparar_libav();
    // Checked before the device is opened, so an unsupported size is reported as such even on a
    // machine without VA-API.
    if (auto r = conferir_tamanho_quadro(config); !r)
        return std::unexpected(r.error());
    auto dispositivo = linux_av::DispositivoVaapi::abrir();
    if (!dispositivo)
        return std::unexpected(dispositivo.error());
    return criar_encoder_hardware_em(std::move(*dispositivo), config);
}

}  // namespace telvix::encode
