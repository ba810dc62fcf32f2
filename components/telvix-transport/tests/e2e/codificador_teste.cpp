/*
 * Paints a moving pattern into one reused frame and encodes it with libx264, one call per frame.
 * Setup must succeed first: if the encoder is absent or does not open, the context stays null,
 * pronto() is false and codificar returns nothing. The frame counter drives both the pattern and
 * the timestamps.
 */
#include "codificador_teste.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

CodificadorTeste::CodificadorTeste(int largura, int altura, int fps) {
    const AVCodec* c = avcodec_find_encoder_by_name("libx264");
    if (!c)
        return;
    ctx_ = avcodec_alloc_context3(c);
    ctx_->width = largura;
    ctx_->height = altura;
    // One tick is one frame, so pts can simply count frames.
    ctx_->time_base = AVRational{1, fps};
    ctx_->framerate = AVRational{fps, 1};
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    // With scene-cut detection off as well, this leaves key frames to the caller's request.
    // repeat-headers puts the parameter sets before each of them, so decoding can start there.
    ctx_->gop_size = 1'000'000;
    ctx_->max_b_frames = 0;
    ctx_->bit_rate = 500'000;
    av_opt_set(ctx_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx_->priv_data, "profile", "baseline", 0);
    av_opt_set(ctx_->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    av_opt_set(ctx_->priv_data, "forced-idr", "1", 0);
    if (avcodec_open2(ctx_, c, nullptr) < 0) {
        avcodec_free_context(&ctx_);
        return;
    }
    quadro_ = av_frame_alloc();
    quadro_->format = AV_PIX_FMT_YUV420P;
    quadro_->width = largura;
    quadro_->height = altura;
    av_frame_get_buffer(quadro_, 0);
    pacote_ = av_packet_alloc();
}

CodificadorTeste::~CodificadorTeste() {
    // These calls accept null pointers, as left by a constructor that gave up early.
    av_packet_free(&pacote_);
    av_frame_free(&quadro_);
    avcodec_free_context(&ctx_);
}

std::vector<std::uint8_t> CodificadorTeste::codificar(bool chave, bool* saiu_chave) {
    std::vector<std::uint8_t> r;
    if (!ctx_)
        return r;
    // The encoder may still hold the previous picture's buffer; this copies it if so.
    av_frame_make_writable(quadro_);
    for (int y = 0; y < ctx_->height; ++y)
        for (int x = 0; x < ctx_->width; ++x)
            quadro_->data[0][y * quadro_->linesize[0] + x] = std::uint8_t(x + y + n_ * 3);
    for (int y = 0; y < ctx_->height / 2; ++y)
        for (int x = 0; x < ctx_->width / 2; ++x) {
            quadro_->data[1][y * quadro_->linesize[1] + x] = std::uint8_t(128 + y - n_);
            quadro_->data[2][y * quadro_->linesize[2] + x] = std::uint8_t(64 + x + n_ * 2);
        }
    quadro_->pts = n_++;
    // Reset on each call because the frame is reused; a forced type would otherwise carry over.
    quadro_->pict_type = chave ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (chave)
        quadro_->key_frame = 1;
    if (avcodec_send_frame(ctx_, quadro_) < 0)
        return r;
    while (avcodec_receive_packet(ctx_, pacote_) == 0) {
        // Copied before the unref below releases the packet's data.
        r.insert(r.end(), pacote_->data, pacote_->data + pacote_->size);
        if (saiu_chave)
            *saiu_chave = (pacote_->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(pacote_);
    }
    return r;
}
