#pragma once
// The answering side of one WebRTC peer connection, owned by one host session: one H.264
// track out, the viewer's four data channels in ("control", "input", "pointer", "file").
// Everything that arrives reaches the host session through the bounded queues below.
#include <telvix/core/fila.hpp>
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/transport/config_transporte.hpp>
#include <telvix/transport/erro_transporte.hpp>
#include <telvix/transport/eventos.hpp>
#include <telvix/transport/pilha_webrtc.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvix::transport {

// Queue capacities (messages, not bytes).
inline constexpr std::size_t CAPACIDADE_FILA_ICE = 64;
inline constexpr std::size_t CAPACIDADE_FILA_INPUT = 256;
inline constexpr std::size_t CAPACIDADE_FILA_ESTADO = 16;
inline constexpr std::size_t CAPACIDADE_FILA_CONTROLE = 32;
inline constexpr std::size_t CAPACIDADE_FILA_ARQUIVO = 64;

// Message limits (bytes, inclusive).
inline constexpr std::size_t LIMITE_MENSAGEM_CONTROLE = 1'048'576;
inline constexpr std::size_t LIMITE_MENSAGEM_ARQUIVO = 524'288;
// Bytes the "file" channel may hold back while the host session is slow; a frame past it is
// dropped, and its transfer with it.
inline constexpr std::size_t LIMITE_BUFFER_ARQUIVO = 32u * 1024 * 1024;
// "pointer" messages are shed once this many items wait in the input queue.
inline constexpr std::size_t LIMIAR_POINTER = 8;

// A viewer whose channels and RTCP stay silent this long while connected is reported as
// disconnected (the stack itself keeps saying "connected" after the viewer vanished).
inline constexpr std::chrono::seconds LIMITE_SILENCIO_VIEWER{10};

using Bytes = std::vector<std::uint8_t>;
using QuadroCompartilhado = std::shared_ptr<const Bytes>;

// The slot of the viewer's "control" channel: empty until one is announced, then the most
// recently announced one. Held only to store or copy the handle.
class SlotCanalControle {
  public:
    void guardar(std::shared_ptr<CanalDados> canal) {
        std::shared_ptr<CanalDados> antigo;
        std::lock_guard g(m_);
        antigo = std::exchange(canal_, std::move(canal));
    }
    std::shared_ptr<CanalDados> copiar() const {
        std::lock_guard g(m_);
        return canal_;
    }

  private:
    mutable std::mutex m_;
    std::shared_ptr<CanalDados> canal_;
};

// The two samples written for one frame: an empty one that moves the RTP clock forward by
// the frame's duration, then the frame itself at the advanced clock.
struct AmostrasVideo {
    AmostraVideo avanco;
    AmostraVideo quadro;
};
AmostrasVideo montar_amostra_video(QuadroCompartilhado quadro, std::chrono::nanoseconds duracao);

using ContadorCompartilhado = std::shared_ptr<std::atomic<std::uint64_t>>;

class SessaoTransporte {
  public:
    std::shared_ptr<ConexaoPar> conexao;
    std::shared_ptr<TrilhaVideo> trilha_video;
    std::shared_ptr<SlotCanalControle> canal_controle;
    Receptor<IceCandidate> fila_ice_sessao;
    Receptor<ItemInput> fila_input_sessao;
    ContadorCompartilhado profundidade_maxima_input;
    ContadorCompartilhado input_descartados;
    ContadorCompartilhado pointer_descartados;
    Receptor<EstadoConexaoTransporte> fila_estado_sessao;
    Receptor<std::string> fila_controle_sessao;
    Receptor<Bytes> fila_arquivo_sessao;

    // Answers the viewer's offer; gives the answer's SDP. Local candidates trickle after it
    // on fila_ice_sessao.
    asio::awaitable<ResultadoTransporte<std::string>> accept_offer(std::string sdp);
    // Adds one remote candidate; refused before accept_offer. An empty candidate text marks
    // the end of the remote candidates.
    asio::awaitable<ResultadoTransporte<void>> add_ice_candidate(IceCandidate candidato);
    // True when the text was handed to an open "control" channel. Never an error.
    asio::awaitable<bool> enviar_texto_controle(std::string texto);
    // Writes one H.264 access unit (Annex B) lasting `duracao`; one call at a time.
    asio::awaitable<ResultadoTransporte<void>> send_video(QuadroCompartilhado quadro,
                                                          std::chrono::nanoseconds duracao);
    // Closes the peer connection; the queues end once the stack let go of their senders.
    asio::awaitable<void> fechar();

    struct Interno;
    std::shared_ptr<Interno> interno_;
};

// Knobs for tests; the program uses the defaults.
struct OpcoesSessao {
    Relogio* relogio = nullptr;  // null: the real clock
    std::chrono::steady_clock::duration limite_silencio = LIMITE_SILENCIO_VIEWER;
    std::chrono::steady_clock::duration passo_vigia = std::chrono::seconds(1);
};

// Builds the session on the platform's WebRTC stack. Must run on the application's runtime:
// it starts the session's tasks there.
asio::awaitable<ResultadoTransporte<std::shared_ptr<SessaoTransporte>>> criar_sessao_transporte(
    ConfigTransporte config);

// The same on a given stack (tests).
asio::awaitable<ResultadoTransporte<std::shared_ptr<SessaoTransporte>>> criar_sessao_transporte(
    ConfigTransporte config, FabricaPilha fabrica, OpcoesSessao opcoes = {});

}  // namespace telvix::transport
