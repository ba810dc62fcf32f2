#pragma once
// A viewer for in-process tests: a second webrtcbin that makes the offer the agent's page
// makes (one H.264 video receiver, the four data channels), receives the host's RTP and sends
// control text. Everything it touches is released by its destructor.
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace telvix::transport::teste {

struct CandidatoViewer {
    unsigned linha = 0;
    std::string texto;  // "candidate:..."
};

class ViewerGst {
  public:
    ViewerGst();
    ~ViewerGst();
    ViewerGst(const ViewerGst&) = delete;
    ViewerGst& operator=(const ViewerGst&) = delete;

    // The offer's SDP text, already set as the local description; empty on failure.
    std::string criar_oferta();
    bool aplicar_resposta(const std::string& sdp);
    void adicionar_candidato(unsigned linha, const std::string& texto);
    // The local candidates found since the last call.
    std::vector<CandidatoViewer> tomar_candidatos();

    // Sends text on the "control" channel once it is open; false while it is not.
    bool enviar_controle(const std::string& texto);
    // Closes the four data channels, as a page that ends its session does.
    void fechar_canais();

    std::uint64_t pacotes_rtp() const { return pacotes_rtp_.load(); }

  private:
    static void ao_candidato(GstElement*, guint linha, gchar* texto, gpointer dados);
    static void ao_pad(GstElement*, GstPad* pad, gpointer dados);

    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::vector<GstWebRTCDataChannel*> canais_;  // owned references
    std::mutex m_;
    std::vector<CandidatoViewer> candidatos_;
    std::atomic<std::uint64_t> pacotes_rtp_{0};
};

}  // namespace telvix::transport::teste
