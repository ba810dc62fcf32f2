/*
 * Decodes H.264 in memory into separate Y, Cb and Cr planes, and offers two helpers that list NAL
 * unit types and measure how close two byte buffers are. The decoder must come from the factory,
 * which opens the codec; each call then sends one unit and collects the frames that are ready.
 * Codec state carries over between calls, so units go in stream order.
 */
#include <telvix/encode/decodificador_h264.hpp>

#include "encoder_libav.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvix::encode {

struct DecodificadorH264::Estado {
    linux_av::ContextoCodec contexto;
    linux_av::QuadroAv quadro;
    linux_av::PacoteAv pacote;
    std::vector<std::uint8_t> entrada;
};

// The special members are defined here because destroying the state needs its complete type. A
// moved-from decoder holds no state and must not decode.
DecodificadorH264::DecodificadorH264(std::unique_ptr<Estado> e) : estado_(std::move(e)) {}
DecodificadorH264::DecodificadorH264(DecodificadorH264&&) noexcept = default;
DecodificadorH264& DecodificadorH264::operator=(DecodificadorH264&&) noexcept = default;
DecodificadorH264::~DecodificadorH264() = default;

ResultadoEncoder<DecodificadorH264> DecodificadorH264::criar() {
    linux_av::preparar_libav();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return std::unexpected(ErroEncoder::nenhum_encoder());
    auto e = std::make_unique<Estado>();
    e->contexto.reset(avcodec_alloc_context3(codec));
    e->quadro.reset(av_frame_alloc());
    e->pacote.reset(av_packet_alloc());
    if (!e->contexto || !e->quadro || !e->pacote)
        return std::unexpected(linux_av::erro_av("avcodec_alloc_context3", AVERROR(ENOMEM)));
    // A single thread avoids the frame delay that frame threading would add.
    e->contexto->thread_count = 1;
    if (const int r = avcodec_open2(e->contexto.get(), codec, nullptr); r < 0)
        return std::unexpected(linux_av::erro_av("avcodec_open2", r));
    return DecodificadorH264(std::move(e));
}

ResultadoEncoder<std::vector<QuadroDecodificado>> DecodificadorH264::decodificar(
    std::span<const std::uint8_t> unidade) {
    auto& e = *estado_;
    // The parser reads a little past the end: the input carries zeroed padding.
    e.entrada.assign(unidade.begin(), unidade.end());
    e.entrada.resize(unidade.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    e.pacote->data = e.entrada.data();
    // The size leaves out the padding, which is not part of the stream.
    e.pacote->size = static_cast<int>(unidade.size());
    const int r = avcodec_send_packet(e.contexto.get(), e.pacote.get());
    if (r < 0)
        return std::unexpected(linux_av::erro_av("avcodec_send_packet", r));
    std::vector<QuadroDecodificado> prontos;
    // One unit may give no frame or several, so the loop runs until the codec wants more input or
    // has ended.
    for (;;) {
        const int s = avcodec_receive_frame(e.contexto.get(), e.quadro.get());
        if (s == AVERROR(EAGAIN) || s == AVERROR_EOF)
            break;
        if (s < 0)
            return std::unexpected(linux_av::erro_av("avcodec_receive_frame", s));
        const AVFrame* f = e.quadro.get();
        QuadroDecodificado q;
        q.largura = static_cast<std::uint32_t>(f->width);
        q.altura = static_cast<std::uint32_t>(f->height);
        // Rows are copied one by one because the decoder's stride can exceed the width; the result
        // is tightly packed.
        auto copiar = [f](int plano, int w, int h, std::vector<std::uint8_t>& destino) {
            destino.resize(static_cast<std::size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                std::copy_n(f->data[plano] + static_cast<std::ptrdiff_t>(y) * f->linesize[plano], w,
                            destino.data() + static_cast<std::size_t>(y) * w);
        };
        copiar(0, f->width, f->height, q.y);
        // Chroma has half the size in each direction, rounded up: a 5x3 frame has 3x2 chroma
        // planes.
        copiar(1, (f->width + 1) / 2, (f->height + 1) / 2, q.cb);
        copiar(2, (f->width + 1) / 2, (f->height + 1) / 2, q.cr);
        av_frame_unref(e.quadro.get());
        prontos.push_back(std::move(q));
    }
    return prontos;
}

std::vector<int> tipos_nal_h264(std::span<const std::uint8_t> b) {
    std::vector<int> tipos;
    // A four-byte start code matches at its second byte: in 00 00 00 01 67 the match is at i = 1
    // and the type is 0x67 & 0x1F = 7. The bound guarantees a header byte after the start code.
    for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            tipos.push_back(b[i + 3] & 0x1F);
            i += 3;
        }
    }
    return tipos;
}

// Result in decibels. Buffers of different sizes, or empty ones, give 0, and identical ones give
// infinity, which avoids a division by zero. A difference of 1 in every byte gives 10 x
// log10(65025), about 48.1.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double soma = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        soma += d * d;
    }
    if (soma == 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / soma);
}

}  // namespace telvix::encode
