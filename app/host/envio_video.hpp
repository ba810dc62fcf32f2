#pragma once
// The video send task of a host session: writes the access units that the shared pipeline
// hands to this session to the session's H.264 track, one at a time with a deadline of 2 s
// each, records their timings in the session's metrics, and tells the agent which frame first
// shows an input that the session injected.
#include "metricas/ligacoes_sessao.hpp"
#include "pipeline/metricas_pipeline.hpp"
#include "pipeline/pacote_video.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/transport/erro_transporte.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace telvix::app {

inline constexpr std::chrono::seconds kPrazoEnvioVideo{2};

// The marker of one injected input: its sequence number, when the message arrived and when
// it was injected. The input path stores it; the first frame captured at or after the
// injection takes it.
struct MarcadorInput {
    std::uint32_t seq = 0;
    Relogio::Instante recebido{};
    Relogio::Instante injetado{};
};

struct SlotMarcador {
    std::mutex m;
    std::optional<MarcadorInput> marcador;  // the latest one no frame has taken yet
    void guardar(MarcadorInput novo) {
        std::lock_guard g(m);
        marcador = novo;
    }
};

// The session's metrics of the current window, shared by the video send task, the input path
// and the 1 s tick.
struct AcumuladorSessao {
    std::mutex m;
    pipeline::AcumuladorMetricas a;
};

// Writes one access unit lasting `duracao` to the video track.
using EscreverVideo = std::function<boost::asio::awaitable<transport::ResultadoTransporte<void>>(
    std::shared_ptr<const std::vector<std::uint8_t>> dados, std::chrono::nanoseconds duracao)>;

struct LigacoesEnvioVideo {
    std::shared_ptr<std::atomic<std::uint64_t>> contador_quadros;
    std::shared_ptr<const std::atomic<bool>> conectado;
    std::shared_ptr<std::atomic<bool>> keyframe_pendente;
    std::shared_ptr<std::atomic<bool>> pedido_keyframe;  // the shared pipeline's
    std::shared_ptr<std::atomic<bool>> fluxo_encerrado;
    std::shared_ptr<std::atomic<std::uint32_t>> frame_age_ms;
    std::shared_ptr<std::atomic<std::uint32_t>> send_video_ms;
    std::shared_ptr<AcumuladorSessao> acumulador;
    std::shared_ptr<SlotMarcador> marcador_input;
    EscreverVideo escrever;
    EnviarControle enviar_controle;
    // Logs when each frame was taken from the queue and handed to the transport (latency
    // measurements; off in normal use).
    bool rastrear = false;
};

// Whole milliseconds from `inicio` to `fim`, saturating; 0 when `fim` is not after `inicio`.
std::uint32_t milissegundos_entre(Relogio::Instante inicio, Relogio::Instante fim);

// The task body: runs until its packet queue ends (then sets `fluxo_encerrado`) or it is
// cancelled.
boost::asio::awaitable<void> laco_envio_video(Receptor<pipeline::PacoteVideo> pacotes,
                                              LigacoesEnvioVideo ligacoes, Relogio& relogio);

}  // namespace telvix::app
