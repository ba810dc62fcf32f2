#pragma once
// The answering peer connection on webrtcbin: a pipeline holding webrtcbin and the video
// branch appsrc ! rtph264pay ! capssetter, linked to webrtcbin once the offer names the
// H.264 payload type.
#include "gst_ptr.hpp"

#include <telvix/transport/pilha_webrtc.hpp>

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace telvix::transport::gst {

// The observers, shared with every signal handler; released by fechar().
class Ponte {
  public:
    void definir(ObservadoresConexao o) {
        std::lock_guard g(m_);
        obs_ = std::make_shared<const ObservadoresConexao>(std::move(o));
    }
    void limpar() {
        std::shared_ptr<const ObservadoresConexao> antigo;
        std::lock_guard g(m_);
        antigo = std::move(obs_);
    }
    std::shared_ptr<const ObservadoresConexao> obter() const {
        std::lock_guard g(m_);
        return obs_;
    }

  private:
    mutable std::mutex m_;
    std::shared_ptr<const ObservadoresConexao> obs_;
};

// What the offer says about H.264.
struct EscolhaH264 {
    int payload = -1;
    std::string profile_level_id;
    std::optional<int> extmap_twcc;  // id of the transport-wide congestion-control extension
};

// Picks the H.264 format to send from a parsed offer: packetization-mode 1, constrained
// baseline 42e01f first, then baseline 42001f, then any other profile.
std::optional<EscolhaH264> escolher_h264(const GstSDPMessage* oferta);

// The stack of one connection. Set up by one thread; afterwards the element pointers are read
// under `m` only, and they are cleared when the connection closes.
// The budget of the video's retransmissions and the media SSRC it tells them by (conexao_gst.cpp).
struct LimiteRetransmissao;

struct Nucleo {
    GstElement* pipeline = nullptr;  // owns every element below
    GstElement* webrtc = nullptr;
    GstElement* appsrc = nullptr;
    GstElement* pay = nullptr;
    GstElement* ajuste = nullptr;  // capssetter
    std::shared_ptr<Ponte> ponte = std::make_shared<Ponte>();

    std::mutex m;
    bool fechado = false;
    std::atomic<bool> video_ligado{false};
    bool descricao_remota = false;
    bool transporte_observado = false;
    std::optional<EscolhaH264> h264;
    Objeto<GstWebRTCRTPTransceiver> transceptor;
    Objeto<GstWebRTCICETransport> transporte_ice;
    std::shared_ptr<LimiteRetransmissao> retransmissao;

    ~Nucleo();
    // A new reference to one of the elements; none once the connection is closed.
    Objeto<GstElement> tomar(GstElement* Nucleo::*elemento);
    // Closes: the pipeline goes to NULL and every reference is dropped, which takes the ICE
    // agent, its sockets and its thread with it. Never from one of the stack's threads.
    void liberar();
    void relatar_par();
};

class ConexaoGst final : public ConexaoPar {
  public:
    ConexaoGst(std::shared_ptr<Nucleo> n, asio::any_io_executor ex)
        : n_(std::move(n)), executor_(std::move(ex)) {}
    ~ConexaoGst() override;

    void instalar(ObservadoresConexao observadores) override;
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_oferta_remota(
        std::string sdp) override;
    asio::awaitable<std::expected<std::string, ErroWebrtc>> criar_resposta() override;
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_resposta_local(
        std::string sdp) override;
    std::expected<void, ErroWebrtc> adicionar_candidato(const IceCandidate& c) override;
    asio::awaitable<void> fechar() override;

    const Nucleo& nucleo() const { return *n_; }

  private:
    std::expected<void, ErroWebrtc> ligar_video();
    void observar_transporte();

    std::shared_ptr<Nucleo> n_;
    asio::any_io_executor executor_;
};

asio::awaitable<ResultadoTransporte<PilhaConstruida>> construir_pilha(ConfigPilha config);

class TrilhaGst final : public TrilhaVideo {
  public:
    explicit TrilhaGst(std::shared_ptr<Nucleo> n) : n_(std::move(n)) {}
    std::expected<void, ErroWebrtc> escrever_amostra(const AmostraVideo& amostra) override;

  private:
    std::shared_ptr<Nucleo> n_;
    std::mutex m_;
    GstClockTime relogio_ = 0;                  // the track's clock, in nanoseconds
    std::optional<std::int64_t> deslocamento_;  // running time minus the clock at the first packet
};

}  // namespace telvix::transport::gst
