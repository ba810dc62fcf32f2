#pragma once
// A data channel of webrtcbin.
#include "gst_ptr.hpp"

#include <telvix/transport/pilha_webrtc.hpp>

#include <gst/webrtc/webrtc.h>

#include <memory>
#include <mutex>

namespace telvix::transport::gst {

// The SCTP transport announces 64 KiB and never more: the viewer caps its messages to it,
// and webrtcbin closes a channel asked to send a larger one. Larger messages are refused
// before they reach the channel.
inline constexpr std::size_t LIMITE_MENSAGEM_PILHA = 65'536;

class CanalGst final : public CanalDados {
  public:
    explicit CanalGst(GstWebRTCDataChannel* canal);  // takes a new reference
    ~CanalGst() override;

    std::string rotulo() const override;
    EstadoCanal estado() const override;
    std::expected<void, ErroWebrtc> enviar_texto(std::string_view texto) override;
    std::expected<void, ErroWebrtc> enviar_binario(std::span<const std::uint8_t> dados) override;
    void ao_mensagem(AoMensagem f) override;

    struct Receptor;

  private:
    Objeto<GstWebRTCDataChannel> canal_;
    std::shared_ptr<Receptor> receptor_;
    gulong id_texto_ = 0;
    gulong id_dados_ = 0;
};

}  // namespace telvix::transport::gst
