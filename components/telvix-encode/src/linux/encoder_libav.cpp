/*
 * Holds the libavcodec work that does not depend on the kind of encoder: errors, logging, wrapping
 * input memory, and moving frames in and packets out. A frame passes through enviar, which stamps
 * and sends it and then empties the codec into the pending queue through receber_um. Draining uses
 * the same receiving step after signalling the end of input. The timestamp and the keyframe
 * request persist from one frame to the next.
 */
#include "encoder_libav.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <telvix/core/log.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace telvix::encode::linux_av {

// Gives an empty text when the library has no description for the code.
std::string texto_erro_av(int codigo) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(codigo, buf, sizeof buf) < 0)
        return {};
    return buf;
}

ErroEncoder erro_av(std::string contexto, int codigo) {
    return ErroEncoder::sistema(std::move(contexto), codigo, texto_erro_av(codigo));
}

namespace {

// The library's own messages (libx264's among them, which come through av_log) go to the
// program's logger under "libav::" and the name of the object that wrote them, at their own
// level; those below INFO are dropped before they are formatted.
void registrar_mensagem_av(void* objeto, int nivel, const char* formato, va_list argumentos) {
    // The library hands messages of every level to a custom callback, so the filter has to be
    // here. Larger numbers are less severe.
    if (nivel < 0 || nivel > AV_LOG_INFO)
        return;
    const log::Nivel n = nivel <= AV_LOG_ERROR     ? log::Nivel::Error
                         : nivel <= AV_LOG_WARNING ? log::Nivel::Warn
                                                   : log::Nivel::Info;
    if (!log::habilitado(n))
        return;
    char buf[1024];
    va_list copia;
    // Formatting consumes an argument list, so it works on a copy and leaves the caller's list
    // intact.
    va_copy(copia, argumentos);
    const int k = std::vsnprintf(buf, sizeof buf, formato, copia);
    va_end(copia);
    if (k < 0)
        return;
    // vsnprintf returns the length it wanted, not what it wrote: a message of 1500 characters
    // gives k = 1500, cut here to the 1023 that are in the buffer.
    std::string_view texto(buf, std::min<std::size_t>(static_cast<std::size_t>(k), sizeof buf - 1));
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' '))
        texto.remove_suffix(1);
    if (texto.empty())
        return;
    std::string alvo = "libav";
    if (objeto) {
        // Objects passed to av_log start with a pointer to their AVClass, which may be null.
        const AVClass* classe = *static_cast<const AVClass* const*>(objeto);
        if (classe && classe->item_name)
            if (const char* nome = classe->item_name(objeto); nome && *nome)
                alvo += std::string("::") + nome;
    }
    log::registrar(n, alvo, texto);
}

}  // namespace

void preparar_libav() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(registrar_mensagem_av);
    });
}

namespace {
// The caller owns the wrapped memory, so releasing the last buffer reference must free nothing.
void nao_liberar(void*, std::uint8_t*) {}
}  // namespace

ResultadoEncoder<void> embrulhar_nv12(AVFrame* quadro, std::span<const std::uint8_t> nv12,
                                      const ConfigEncoder& config) {
    // NV12 takes one and a half bytes per pixel: 1280x720 has 921600 luma bytes and needs 1382400
    // in all.
    const std::size_t luma = std::size_t{config.largura} * config.altura;
    if (nv12.size() < luma * 3 / 2)
        return std::unexpected(ErroEncoder::saida_invalida("buffer de entrada insuficiente"));
    av_frame_unref(quadro);
    // The cast only satisfies the library's signature; the read-only flag below keeps the library
    // from treating the memory as writable.
    auto* dados = const_cast<std::uint8_t*>(nv12.data());
    quadro->buf[0] =
        av_buffer_create(dados, luma * 3 / 2, nao_liberar, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!quadro->buf[0])
        return std::unexpected(erro_av("MFCreateMemoryBuffer (in)", AVERROR(ENOMEM)));
    quadro->format = AV_PIX_FMT_NV12;
    quadro->width = static_cast<int>(config.largura);
    quadro->height = static_cast<int>(config.altura);
    quadro->data[0] = dados;
    quadro->linesize[0] = static_cast<int>(config.largura);
    // The interleaved chroma plane starts right after the luma and has the same stride, so the
    // input must have no row padding.
    quadro->data[1] = dados + luma;
    quadro->linesize[1] = static_cast<int>(config.largura);
    return {};
}

ResultadoEncoder<void> EncoderLibav::enviar(AVFrame* quadro, std::int64_t tempo) {
    // Sample times must grow strictly; equal decision instants still give distinct frames.
    quadro->pts = tempo > ultimo_pts_ ? tempo : ultimo_pts_ + 1;
    ultimo_pts_ = quadro->pts;
    quadro->pict_type = forcar_keyframe_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int r = avcodec_send_frame(contexto_.get(), quadro);
    // The codec holds its own reference by now, so the caller's frame is emptied on success and on
    // failure alike.
    av_frame_unref(quadro);
    if (r < 0)
        return std::unexpected(erro_av("ProcessInput", r));
    // Cleared only after the codec accepted the frame, so a failed send keeps the keyframe request
    // for the next one.
    forcar_keyframe_ = false;
    return receber_disponiveis();
}

int EncoderLibav::receber_um() {
    if (!pacote_) {
        pacote_.reset(av_packet_alloc());
        if (!pacote_)
            return AVERROR(ENOMEM);
    }
    const int r = avcodec_receive_packet(contexto_.get(), pacote_.get());
    if (r < 0)
        return r;
    PacoteH264 p;
    // The bytes are copied out because the packet is emptied and reused for the next call.
    p.dados.assign(pacote_->data, pacote_->data + pacote_->size);
    p.tempo = pacote_->pts == AV_NOPTS_VALUE ? 0 : pacote_->pts;
    p.chave = (pacote_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(pacote_.get());
    pendentes_.push_back(std::move(p));
    return 0;
}

ResultadoEncoder<void> EncoderLibav::receber_disponiveis() {
    for (;;) {
        const int r = receber_um();
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return {};
        if (r < 0)
            return std::unexpected(erro_av("ProcessOutput", r));
    }
}

ResultadoEncoder<void> EncoderLibav::drenar(std::chrono::milliseconds limite) {
    const auto prazo = std::chrono::steady_clock::now() + limite;
    // A null frame signals the end of input, after which the codec takes no more frames. EOF means
    // it was already signalled, so draining twice is allowed.
    const int r = avcodec_send_frame(contexto_.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF)
        return std::unexpected(erro_av("END_OF_STREAM", r));
    // The deadline is checked between packets and does not interrupt a receive. Reaching it counts
    // as success, even if packets remain in the codec.
    while (std::chrono::steady_clock::now() < prazo) {
        const int s = receber_um();
        if (s == AVERROR_EOF || s == AVERROR(EAGAIN))
            return {};
        if (s < 0)
            return std::unexpected(erro_av("DRAIN", s));
    }
    return {};
}

}  // namespace telvix::encode::linux_av
