/*
 * Stands in for the peer connection, data channels and video track with plain objects whose state
 * tests read and set directly. Events run synchronously: a test calls an observer or receber, and
 * the installed handler has finished when the call returns. Outgoing calls are stored for
 * inspection, and switches make chosen ones fail.
 */
#pragma once
// A WebRTC stack in memory: the tests play the viewer by firing its events directly.
#include <telvix/transport/pilha_webrtc.hpp>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvix::transport::teste {

class CanalFalso final : public CanalDados {
  public:
    explicit CanalFalso(std::string rotulo, EstadoCanal estado = EstadoCanal::Aberto)
        : rotulo_(std::move(rotulo)), estado_(estado) {}

    std::string rotulo() const override { return rotulo_; }
    EstadoCanal estado() const override { return estado_; }
    std::expected<void, ErroWebrtc> enviar_texto(std::string_view texto) override;
    std::expected<void, ErroWebrtc> enviar_binario(std::span<const std::uint8_t> dados) override;
    void ao_mensagem(AoMensagem f) override { handler_ = std::move(f); }

    // The viewer sends one message on this channel.
    void receber(std::span<const std::uint8_t> dados, bool texto = false) {
        // A message that comes before a handler is set is lost, not kept for later.
        if (handler_)
            handler_(dados, texto);
    }
    void receber(std::string_view texto) {
        // Empty text arrives as a zero-length span with the text flag set.
        receber({reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()}, true);
    }
    bool tem_handler() const { return static_cast<bool>(handler_); }
    // Changes only what estado() reports; sending looks at falhar_ alone.
    void definir_estado(EstadoCanal e) { estado_ = e; }
    void falhar_envios(bool f) { falhar_ = f; }

    std::vector<std::string> enviados;  // texts, in order
    std::size_t tentativas = 0;

  private:
    std::string rotulo_;
    EstadoCanal estado_;
    AoMensagem handler_;
    bool falhar_ = false;
};

class ConexaoFalsa final : public ConexaoPar {
  public:
    void instalar(ObservadoresConexao o) override { obs = std::move(o); }
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_oferta_remota(
        std::string sdp) override;
    asio::awaitable<std::expected<std::string, ErroWebrtc>> criar_resposta() override;
    asio::awaitable<std::expected<void, ErroWebrtc>> definir_resposta_local(
        std::string sdp) override;
    std::expected<void, ErroWebrtc> adicionar_candidato(const IceCandidate& c) override;
    asio::awaitable<void> fechar() override;

    // The viewer opens a channel.
    std::shared_ptr<CanalFalso> abrir(std::string rotulo) {
        auto c = std::make_shared<CanalFalso>(std::move(rotulo));
        // The observer runs before the channel is returned, so a handler it sets at once is in
        // place for the caller's first receber.
        if (obs.ao_canal)
            obs.ao_canal(c);
        return c;
    }

    ObservadoresConexao obs;
    // While empty it equals no step name, so no step fails.
    std::optional<std::string> falhar_em;  // "remota", "resposta" or "local"
    bool remota = false;
    std::vector<IceCandidate> candidatos;
    std::vector<std::string> passos;
    bool fechada = false;
};

class TrilhaFalsa final : public TrilhaVideo {
  public:
    std::expected<void, ErroWebrtc> escrever_amostra(const AmostraVideo& a) override {
        // A refused sample is not stored, so the size stays put and later writes fail too: with
        // falhar_na = 2, two samples pass and the third and following are refused until the value
        // changes.
        if (falhar_na == amostras.size())
            return std::unexpected(ErroWebrtc{"trilha recusou"});
        amostras.push_back(a);
        return {};
    }
    std::vector<AmostraVideo> amostras;
    // The default is an index the list cannot reach, so writes succeed.
    std::size_t falhar_na = SIZE_MAX;
};

}  // namespace telvix::transport::teste
