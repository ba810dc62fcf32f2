#pragma once
// What the libavcodec encoders share: the codec context, the wrapping of caller memory as an
// input frame without copying, and the collection of output packets.
#include <telvix/encode/encoder.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <string>

namespace telvix::encode::linux_av {

struct LiberarContexto {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct LiberarQuadro {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct LiberarPacote {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct LiberarBuffer {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using ContextoCodec = std::unique_ptr<AVCodecContext, LiberarContexto>;
using QuadroAv = std::unique_ptr<AVFrame, LiberarQuadro>;
using PacoteAv = std::unique_ptr<AVPacket, LiberarPacote>;
using BufferAv = std::unique_ptr<AVBufferRef, LiberarBuffer>;

std::string texto_erro_av(int codigo);
ErroEncoder erro_av(std::string contexto, int codigo);

// Once per process: the library's own messages (libx264's included) go to the program's
// logger instead of the console; failures reach us as values.
void preparar_libav();

// An NV12 frame that points at the caller's memory (no copy). The memory must stay valid until
// the frame has been consumed by the encoder, which codificar() guarantees by draining the
// output before it returns.
ResultadoEncoder<void> embrulhar_nv12(AVFrame* quadro, std::span<const std::uint8_t> nv12,
                                      const ConfigEncoder& config);

class EncoderLibav : public Encoder {
  public:
    const std::string& nome() const override { return nome_; }
    const ConfigEncoder& config() const override { return config_; }
    ResultadoEncoder<void> force_keyframe() override {
        forcar_keyframe_ = true;
        return {};
    }
    ResultadoEncoder<void> drenar(std::chrono::milliseconds limite) override;

  protected:
    EncoderLibav(std::string nome, ConfigEncoder config)
        : nome_(std::move(nome)), config_(config) {}

    // Marks the frame for an IDR when one was asked for, sends it and collects the output.
    ResultadoEncoder<void> enviar(AVFrame* quadro, std::int64_t tempo);
    ResultadoEncoder<void> receber_disponiveis();
    // Takes one packet into the pending queue; 0, or the library's code (EAGAIN, EOF, error).
    int receber_um();

    std::string nome_;
    ConfigEncoder config_;
    ContextoCodec contexto_;
    PacoteAv pacote_;
    bool forcar_keyframe_ = false;
    std::int64_t ultimo_pts_ = INT64_MIN;
};

}  // namespace telvix::encode::linux_av
