/*
 * Drives a webrtcbin in its own pipeline as the receiving, offering end of a WebRTC session. The
 * constructor adds the video receiver and the data channels first, so that the offer made by
 * criar_oferta describes them; the host's answer then goes to aplicar_resposta, while candidates
 * are exchanged in both directions. GStreamer calls back on threads of its own, so found
 * candidates are kept under a mutex and RTP packets in an atomic counter, and the caller polls
 * both.
 */
#include "viewer_gst.hpp"

#include <utility>

namespace telvix::transport::teste {

namespace {

// Emits an action that answers through a promise and waits for its reply (a copy, or null).
GstStructure* aguardar(GstElement* webrtc, const char* acao, gpointer argumento) {
    // Blocks the calling thread until webrtcbin answers. The reply belongs to the promise and goes
    // away with it, hence the copy, which the caller must free.
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, acao, argumento, p);
    GstStructure* r = nullptr;
    if (gst_promise_wait(p) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(p))
        r = gst_structure_copy(gst_promise_get_reply(p));
    gst_promise_unref(p);
    return r;
}

bool aplicar_descricao(GstElement* webrtc, const char* acao, GstWebRTCSDPType tipo,
                       const std::string& sdp) {
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &msg) != GST_SDP_OK)
        return false;
    // The description takes ownership of msg, so freeing desc frees both.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(tipo, msg);
    GstStructure* r = aguardar(webrtc, acao, desc);
    gst_webrtc_session_description_free(desc);
    // A missing reply counts as success; a reply that carries an "error" field is a refusal.
    const bool ok = !r || !gst_structure_has_field(r, "error");
    if (r)
        gst_structure_free(r);
    return ok;
}

}  // namespace

ViewerGst::ViewerGst() {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    // The bin takes over the element's floating reference, so webrtc_ is never released on its
    // own.
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(ao_candidato), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(ao_pad), this);
    // webrtcbin must have left the NULL state before data channels can be created on it. The
    // signal handlers are connected earlier so that no event is missed.
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);

    GstCaps* caps = gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
        "packetization-mode=(string)1,profile-level-id=(string)42e01f,"
        "rtcp-fb-nack-pli=(boolean)true");
    GstWebRTCRTPTransceiver* t = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          caps, &t);
    gst_caps_unref(caps);
    if (t)
        gst_object_unref(t);

    for (const char* rotulo : {"control", "input", "pointer", "file"}) {
        GstWebRTCDataChannel* c = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", rotulo, nullptr, &c);
        // A channel that could not be created is skipped, so canais_ holds only valid pointers,
        // each with a reference that the destructor drops.
        if (c)
            canais_.push_back(c);
    }
}

ViewerGst::~ViewerGst() {
    // Going to NULL stops the streaming threads first. The callbacks hold a plain pointer to this
    // object, and GStreamer requires an element to be in NULL before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    for (auto* c : canais_)
        g_object_unref(c);
    gst_object_unref(pipeline_);
}

void ViewerGst::ao_candidato(GstElement*, guint linha, gchar* texto, gpointer dados) {
    auto* v = static_cast<ViewerGst*>(dados);
    std::lock_guard g(v->m_);
    v->candidatos_.push_back({linha, texto ? texto : ""});
}

// Runs when webrtcbin adds a pad. Only source pads carry received media, so others are ignored.
void ViewerGst::ao_pad(GstElement*, GstPad* pad, gpointer dados) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto* v = static_cast<ViewerGst*>(dados);
    gst_pad_add_probe(
        pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad*, GstPadProbeInfo* info, gpointer d) {
            auto* viewer = static_cast<ViewerGst*>(d);
            // Packets may arrive singly or grouped; a list of 5 buffers adds 5, so the counter
            // counts packets and not probe calls.
            if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                viewer->pacotes_rtp_ +=
                    gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
            else
                ++viewer->pacotes_rtp_;
            return GST_PAD_PROBE_OK;
        },
        v, nullptr);
    // Without a linked sink the pad's data flow would fail as not linked. With sync and async off,
    // the sink neither waits for the clock nor holds up the pipeline's state change.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(v->pipeline_), sink);
    // An element added to a running pipeline stays in its old state until it is told to follow its
    // parent.
    gst_element_sync_state_with_parent(sink);
    GstPad* entrada = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, entrada);
    gst_object_unref(entrada);
}

std::string ViewerGst::criar_oferta() {
    GstStructure* r = aguardar(webrtc_, "create-offer", nullptr);
    if (!r)
        return {};
    GstWebRTCSessionDescription* oferta = nullptr;
    // This yields a copy of the offer, so it outlives the reply freed next and needs its own free.
    gst_structure_get(r, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &oferta, nullptr);
    gst_structure_free(r);
    if (!oferta)
        return {};
    // Setting the local description starts candidate gathering, after which ao_candidato begins to
    // fill the list.
    GstStructure* definida = aguardar(webrtc_, "set-local-description", oferta);
    if (definida)
        gst_structure_free(definida);
    gchar* texto = gst_sdp_message_as_text(oferta->sdp);
    std::string sdp = texto ? texto : "";
    g_free(texto);
    gst_webrtc_session_description_free(oferta);
    return sdp;
}

bool ViewerGst::aplicar_resposta(const std::string& sdp) {
    return aplicar_descricao(webrtc_, "set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
}

void ViewerGst::adicionar_candidato(unsigned linha, const std::string& texto) {
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", linha, texto.c_str());
}

std::vector<CandidatoViewer> ViewerGst::tomar_candidatos() {
    std::lock_guard g(m_);
    // Swaps in an empty list under the lock, so each candidate is handed out once.
    return std::exchange(candidatos_, {});
}

bool ViewerGst::enviar_controle(const std::string& texto) {
    for (auto* c : canais_) {
        gchar* rotulo = nullptr;
        GstWebRTCDataChannelState estado{};
        g_object_get(c, "label", &rotulo, "ready-state", &estado, nullptr);
        const bool controle = rotulo && std::string(rotulo) == "control";
        g_free(rotulo);
        if (!controle)
            continue;
        // Not an error for the caller, who can try again until the channel has opened.
        if (estado != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            return false;
        return gst_webrtc_data_channel_send_string_full(c, texto.c_str(), nullptr);
    }
    return false;
}

// Only closes the channels; their references are kept until the destructor.
void ViewerGst::fechar_canais() {
    for (auto* c : canais_)
        gst_webrtc_data_channel_close(c);
}

}  // namespace telvix::transport::teste
