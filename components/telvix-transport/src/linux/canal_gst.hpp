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
    // Holds the channel weakly: it lives as long as the stack keeps it, so a wrapper still
    // held after the connection closed keeps nothing of the stack alive. A channel gone from
    // the stack reads as closed and refuses every send.
    explicit CanalGst(GstWebRTCDataChannel* canal);
    ~CanalGst() override;
    CanalGst(const CanalGst&) = delete;
    CanalGst& operator=(const CanalGst&) = delete;

    std::string rotulo() const override;
    EstadoCanal estado() const override;
    std::expected<void, ErroWebrtc> enviar_texto(std::string_view texto) override;
    std::expected<void, ErroWebrtc> enviar_binario(std::span<const std::uint8_t> dados) override;
    void ao_mensagem(AoMensagem f) override;

    struct Receptor;

  private:
    Objeto<GstWebRTCDataChannel> canal() const;  // a new reference, or none once gone

    mutable GWeakRef canal_;
    // Owned by the channel's signal handlers, so the handler (and the queues it feeds) goes
    // with the channel rather than with this wrapper.
    std::weak_ptr<Receptor> receptor_;
    gulong id_texto_ = 0;
    gulong id_dados_ = 0;
};

}  // namespace telvix::transport::gst
