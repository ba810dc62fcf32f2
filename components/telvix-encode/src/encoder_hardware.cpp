/*
 * Wraps one open encoding stream and the device that opened it, so that callers can change the
 * bitrate even when the stream itself cannot. The factory checks the frame size and the device
 * before it opens the first stream. Encoding and draining go to the current stream, whose packets
 * are then moved into this object's own queue, so they outlive a change of stream.
 */
#include <telvix/encode/dispositivo_h264.hpp>

#include "tamanho_quadro.hpp"

namespace telvix::encode {

namespace {

class EncoderHardware final : public Encoder {
  public:
    EncoderHardware(std::unique_ptr<DispositivoH264> dispositivo, std::unique_ptr<Encoder> fluxo)
        : dispositivo_(std::move(dispositivo)), fluxo_(std::move(fluxo)) {}

    const std::string& nome() const override { return fluxo_->nome(); }
    bool hardware() const override { return true; }
    bool controle_dinamico() const override { return true; }
    const ConfigEncoder& config() const override { return fluxo_->config(); }

    ResultadoEncoder<void> set_bitrate(std::uint32_t bps) override {
        if (fluxo_->controle_dinamico())
            return fluxo_->set_bitrate(bps);
        // The new stream is opened while the old one is still in place, so a failure here leaves
        // encoding running at the old bitrate.
        ConfigEncoder nova = fluxo_->config();
        nova.bitrate_bps = bps;
        auto novo = dispositivo_->abrir_fluxo(nova);
        if (!novo) {
            const ErroEncoder& e = novo.error();
            if (e.tipo == ErroEncoder::Tipo::Sistema)
                return std::unexpected(ErroEncoder::sistema("set_bitrate", e.falha.fonte.codigo,
                                                            e.falha.fonte.mensagem));
            return std::unexpected(ErroEncoder::sistema("set_bitrate", 0, e.texto()));
        }
        // What the old stream produced stays ahead of the new stream's first frame.
        coletar();
        fluxo_ = std::move(*novo);
        return {};
    }

    ResultadoEncoder<void> force_keyframe() override { return fluxo_->force_keyframe(); }

    ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                  std::int64_t tempo,
                                                  std::int64_t duracao) override {
        auto r = fluxo_->codificar_nv12_memoria(nv12, tempo, duracao);
        // Runs even when the call failed, so packets finished before the error are still
        // delivered.
        coletar();
        return r;
    }

    ResultadoEncoder<void> drenar(std::chrono::milliseconds limite) override {
        auto r = fluxo_->drenar(limite);
        coletar();
        return r;
    }

  private:
    void coletar() {
        while (auto p = fluxo_->tirar_pacote())
            pendentes_.push_back(std::move(*p));
    }

    // Declared before the stream, so it is destroyed after it.
    std::unique_ptr<DispositivoH264> dispositivo_;
    std::unique_ptr<Encoder> fluxo_;
};

}  // namespace

ResultadoEncoder<std::unique_ptr<Encoder>> criar_encoder_hardware_em(
    std::unique_ptr<DispositivoH264> dispositivo, const ConfigEncoder& config) {
    if (auto r = conferir_tamanho_quadro(config); !r)
        return std::unexpected(r.error());
    // A null device and one without H.264 encoding give the same error, and no stream is opened.
    if (!dispositivo || !dispositivo->codifica_h264())
        return std::unexpected(ErroEncoder::nenhum_encoder());
    auto fluxo = dispositivo->abrir_fluxo(config);
    if (!fluxo)
        return std::unexpected(fluxo.error());
    return std::make_unique<EncoderHardware>(std::move(dispositivo), std::move(*fluxo));
}

}  // namespace telvix::encode
