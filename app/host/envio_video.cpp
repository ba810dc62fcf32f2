/*
 * Takes encoded frames from the session's queue one by one and writes them to the video track,
 * racing each write against a deadline. A frame is first counted, then dropped if the session is
 * disconnected or still waits for a keyframe; otherwise its age and size are sampled and it may
 * claim the pending input marker. A failed or late write raises the keyframe flags, so the
 * following frames are dropped until a keyframe arrives. The metrics and the marker slot are
 * shared with other tasks, and their locks are released before the task suspends.
 */
#include "host/envio_video.hpp"

#include "host/controle_mensagens.hpp"

#include <telvix/core/log.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <limits>

namespace telvix::app {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using pipeline::AcumuladorMetricas;

std::uint32_t saturar_u32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

// The room left is compared with `v` before adding, because the sum itself could wrap around.
void somar_saturando(std::uint64_t& total, std::uint64_t v) {
    total = (std::numeric_limits<std::uint64_t>::max() - total < v)
                ? std::numeric_limits<std::uint64_t>::max()
                : total + v;
}

void incrementar(std::uint32_t& n) {
    if (n != std::numeric_limits<std::uint32_t>::max())
        ++n;
}

// The video trace's line for one frame handed to the transport; instants in microseconds of the
// system clock.
void rastrear_entrega(const Relogio& relogio, const pipeline::PacoteVideo& p,
                      Relogio::Instante recebido) {
    // Both clocks are read once, so the instants below are converted with the same pair of
    // readings and their differences stay consistent.
    const auto sistema = relogio.agora_sistema();
    const auto agora = relogio.agora();
    auto us = [&](Relogio::Instante i) { return microssegundos_sistema(i, agora, sistema); };
    log::info(kAlvoLogHost, "rastro de vídeo: quadro entregue",
              {log::campo("decisao_us", us(p.instante_captura)),
               log::campo("codificado_us", us(p.instante_codificado)),
               log::campo("recebido_us", us(recebido)), log::campo("entregue_us", us(agora)),
               log::campo("bytes", p.dados ? p.dados->size() : 0), log::campo("chave", p.chave)});
}

}  // namespace

std::uint32_t milissegundos_entre(Relogio::Instante inicio, Relogio::Instante fim) {
    // Without this guard a negative difference would become a huge unsigned number and saturate to
    // 4294967295. The division below truncates, so 16.9 ms counts as 16.
    if (fim <= inicio)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fim - inicio).count();
    return saturar_u32(static_cast<std::uint64_t>(ms));
}

boost::asio::awaitable<void> laco_envio_video(Receptor<pipeline::PacoteVideo> pacotes,
                                              LigacoesEnvioVideo l, Relogio& relogio) {
    for (;;) {
        auto recebido = co_await pacotes.recv();
        if (!recebido) {
            l.fluxo_encerrado->store(true);
            co_return;
        }
        pipeline::PacoteVideo pacote = std::move(*recebido);
        // Counted before the checks below, so frames that are then dropped count too.
        l.contador_quadros->fetch_add(1);
        // The packet has already left the queue, so the queue keeps draining while there is no
        // connection.
        if (!l.conectado->load())
            continue;
        if (l.keyframe_pendente->load()) {
            if (!pacote.chave)
                continue;
            // Cleared before the write, so that a failure of this same keyframe can set it again
            // below.
            l.keyframe_pendente->store(false);
        }

        // Ends the frame's age and starts the send time, so the two measures do not overlap.
        const auto inicio = relogio.agora();
        const std::uint32_t idade = milissegundos_entre(pacote.instante_captura, inicio);
        l.frame_age_ms->store(idade);
        const std::uint32_t tamanho = saturar_u32(pacote.dados ? pacote.dados->size() : 0);
        {
            // The block ends the lock early: a std::mutex held across a co_await would stall the
            // other users and might be unlocked on another thread.
            std::lock_guard g(l.acumulador->m);
            auto& a = l.acumulador->a;
            AcumuladorMetricas::amostrar(a.frame_age_ms, idade);
            AcumuladorMetricas::amostrar(
                a.conv_encode_ms,
                milissegundos_entre(pacote.instante_captura, pacote.instante_codificado));
            AcumuladorMetricas::amostrar(a.encoded_bytes, tamanho);
            somar_saturando(a.bytes_enviados, tamanho);
            if (pacote.chave) {
                incrementar(a.keyframes_delta);
                AcumuladorMetricas::amostrar(a.keyframe_bytes, tamanho);
                AcumuladorMetricas::amostrar(a.keyframe_frame_age_ms, idade);
            }
        }

        std::optional<MarcadorInput> marcador;
        {
            std::lock_guard g(l.marcador_input->m);
            auto& slot = l.marcador_input->marcador;
            // With an input injected at 100 ms, a frame captured at 95 ms leaves the marker for a
            // later one, and a frame captured at 110 ms takes it. The marker is removed before the
            // write, so if that write fails no later frame reports it.
            if (slot && pacote.instante_captura >= slot->injetado) {
                marcador = *slot;
                slot.reset();
            }
        }
        // Both spans end when the frame was encoded. An input received at 98 ms, injected at 100
        // ms and shown by a frame encoded at 118 ms gives 20 and 18.
        if (marcador) {
            std::lock_guard g(l.acumulador->m);
            auto& a = l.acumulador->a;
            a.input_seq_ultimo = marcador->seq;
            AcumuladorMetricas::amostrar(
                a.input_ate_frame_ms,
                milissegundos_entre(marcador->recebido, pacote.instante_codificado));
            AcumuladorMetricas::amostrar(
                a.injecao_ate_frame_ms,
                milissegundos_entre(marcador->injetado, pacote.instante_codificado));
            incrementar(a.correlacoes_delta);
        }

        // Both samples of the frame must be written within the deadline; past it the write in
        // progress is abandoned.
        auto resultado =
            co_await (l.escrever(pacote.dados, pacote.duracao) || relogio.dormir(kPrazoEnvioVideo));
        // Measured whatever the outcome, so a write that hits the deadline adds about 2000 ms to
        // the samples.
        const auto duracao = milissegundos_entre(inicio, relogio.agora());
        l.send_video_ms->store(duracao);
        if (l.rastrear)
            rastrear_entrega(relogio, pacote, inicio);
        bool sucesso = false;
        {
            std::lock_guard g(l.acumulador->m);
            auto& a = l.acumulador->a;
            AcumuladorMetricas::amostrar(a.send_video_ms, duracao);
            if (pacote.chave)
                AcumuladorMetricas::amostrar(a.keyframe_send_video_ms, duracao);
            somar_saturando(a.ocupado_ms, duracao);
            // Counts attempts, including those that fail; send_err_delta counts the failures.
            incrementar(a.frames_enviados);
            // Index 1 means the timer finished first; index 0 holds the result of the write, which
            // can itself be an error.
            if (resultado.index() == 1) {
                log::warn(kAlvoLogHost, "send_video excedeu 2 s; descartando e pedindo keyframe");
            } else if (auto& r = std::get<0>(resultado); !r) {
                log::warn(kAlvoLogHost, "send_video falhou",
                          {log::exibir("erro", r.error().exibicao())});
            } else {
                sucesso = true;
            }
            // The first flag makes this loop discard frames that depend on the lost one; the
            // second asks the shared pipeline for the keyframe that ends the wait.
            if (!sucesso) {
                incrementar(a.send_err_delta);
                l.keyframe_pendente->store(true);
                l.pedido_keyframe->store(true);
            }
        }
        // Sent only after the write succeeded, so the agent is not told of a frame that failed to
        // go out.
        if (sucesso && marcador)
            (void)co_await l.enviar_controle(mensagem_input_frame_marker(marcador->seq));
    }
}

}  // namespace telvix::app
