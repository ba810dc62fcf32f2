#pragma once
// The WebRTC stack as the transport session sees it. The platform back end (src/linux/)
// implements these interfaces; tests implement them with fakes.
//
// Callbacks installed here run on the stack's own threads. They must never block and never
// call back into the stack.
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/transport/config_transporte.hpp>
#include <telvix/transport/erro_transporte.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::transport {

namespace asio = boost::asio;

enum class EstadoPar : std::uint8_t { Novo, Conectando, Conectado, Desconectado, Falhou, Fechado };
enum class EstadoCanal : std::uint8_t { Conectando, Aberto, Fechando, Fechado };

// A data channel opened by the viewer.
class CanalDados {
  public:
    // One message as the stack received it; `texto` says whether it came as text.
    using AoMensagem = std::function<void(std::span<const std::uint8_t> dados, bool texto)>;

    virtual ~CanalDados() = default;
    virtual std::string rotulo() const = 0;
    virtual EstadoCanal estado() const = 0;
    // Sends one text message. Messages larger than the stack accepts are refused here,
    // without touching the channel.
    virtual std::expected<void, ErroWebrtc> enviar_texto(std::string_view texto) = 0;
    // Sends one binary message, under the same size rule.
    virtual std::expected<void, ErroWebrtc> enviar_binario(std::span<const std::uint8_t> dados) = 0;
    // Installs the message handler (replacing any earlier one).
    virtual void ao_mensagem(AoMensagem f) = 0;
};

// Events of the peer connection, delivered on the stack's threads.
struct ObservadoresConexao {
    // A local candidate in SDP attribute form ("1 1 UDP ... typ host"), without the
    // "candidate:" prefix; nullopt once gathering has ended.
    std::function<void(std::optional<std::string> atributo)> ao_candidato;
    std::function<void(EstadoPar)> ao_estado;
    std::function<void(std::shared_ptr<CanalDados>)> ao_canal;
    // The newly selected candidate pair, as the stack displays it.
    std::function<void(std::string par)> ao_par;
    // One compound RTCP packet received from the viewer for the video.
    std::function<void(std::vector<std::uint8_t> rtcp)> ao_rtcp;
};

class ConexaoPar {
  public:
    virtual ~ConexaoPar() = default;
    // Installs the event handlers; the stack holds them until fechar().
    virtual void instalar(ObservadoresConexao observadores) = 0;
    virtual asio::awaitable<std::expected<void, ErroWebrtc>> definir_oferta_remota(
        std::string sdp) = 0;
    virtual asio::awaitable<std::expected<std::string, ErroWebrtc>> criar_resposta() = 0;
    virtual asio::awaitable<std::expected<void, ErroWebrtc>> definir_resposta_local(
        std::string sdp) = 0;
    // Refused while there is no remote description. Absent fields stay absent.
    virtual std::expected<void, ErroWebrtc> adicionar_candidato(const IceCandidate& c) = 0;
    // Closes the connection and releases the installed handlers.
    virtual asio::awaitable<void> fechar() = 0;
};

// One media sample for the video track.
struct AmostraVideo {
    std::shared_ptr<const std::vector<std::uint8_t>> dados;  // empty or null: no packet
    std::chrono::nanoseconds duracao{0};
    std::uint64_t instante_sistema = 0;  // 100 ns units since 1601-01-01 UTC
    std::uint32_t timestamp_rtp = 0;
    std::uint16_t pacotes_perdidos_antes = 0;
    std::uint16_t preenchimento_antes = 0;
};

// The H.264 track. Each sample's packets carry the track's current RTP clock; after the
// sample the clock moves on by the sample's duration (90 kHz ticks).
class TrilhaVideo {
  public:
    virtual ~TrilhaVideo() = default;
    virtual std::expected<void, ErroWebrtc> escrever_amostra(const AmostraVideo& amostra) = 0;
};

struct PilhaConstruida {
    std::shared_ptr<ConexaoPar> conexao;
    std::shared_ptr<TrilhaVideo> trilha;
};

struct ConfigPilha {
    std::vector<ServidorIce> ice_servers;
    bool forcar_relay = false;
    std::function<bool(const asio::ip::address&)> filtro;
    asio::any_io_executor executor;  // where the stack hands back asynchronous results
    // Logs when each video frame's packets enter the stack and when they reach the network.
    bool rastrear_video = false;
};

// Builds the peer connection and its video track. Errors carry the failed step as
// contexto ("register_default_codecs", "interceptors", "new_peer_connection", "add_track").
using FabricaPilha =
    std::function<asio::awaitable<ResultadoTransporte<PilhaConstruida>>(ConfigPilha)>;

// The platform's stack.
asio::awaitable<ResultadoTransporte<PilhaConstruida>> construir_pilha_plataforma(
    ConfigPilha config);

}  // namespace telvix::transport
