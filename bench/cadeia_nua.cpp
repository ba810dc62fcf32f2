// The bare chain that the glass-to-glass benchmark compares the program with: the screen through
// GStreamer's own elements only (X capture, conversion, x264 with the program's encoder settings,
// RTP, webrtcbin) to a browser, with none of the program's code.
// Usage: telvix_bench_cadeia_nua <fps>
// Signalling on stdin and stdout, one JSON object per line: it writes {"sdp": offer} and
// {"candidate", "sdpMLineIndex"}, and reads {"sdp": answer} and candidates. It ends when
// stdin closes. It also writes its trace, for the benchmark's split of each change: when each
// frame entered the encoder ({"rastro": "encoder", "us"}) and when each frame's packets went
// into webrtcbin and onto the network ({"rastro": "webrtcbin" or "rede", "rtp_ts",
// "primeiro_us", "ultimo_us", "pacotes"}), in microseconds of the system clock.
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::mutex saida;

struct Estado {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    GMainLoop* laco = nullptr;
};

void escrever(const nlohmann::json& j) {
    std::lock_guard g(saida);
    std::cout << j.dump() << std::endl;
}

std::int64_t agora_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One point of the chain that RTP packets pass: each frame is reported at its last packet.
struct PontoRtp {
    const char* nome;
    std::optional<std::uint32_t> ts;
    std::int64_t primeiro = 0;
    std::uint32_t pacotes = 0;
};

void pacote_rtp(PontoRtp& p, GstBuffer* b, std::int64_t agora) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(b, GST_MAP_READ, &rtp))
        return;
    const std::uint32_t ts = gst_rtp_buffer_get_timestamp(&rtp);
    const bool marcador = gst_rtp_buffer_get_marker(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    if (p.ts != ts) {
        p.ts = ts;
        p.primeiro = agora;
        p.pacotes = 0;
    }
    ++p.pacotes;
    if (marcador) {
        escrever({{"rastro", p.nome},
                  {"rtp_ts", ts},
                  {"primeiro_us", p.primeiro},
                  {"ultimo_us", agora},
                  {"pacotes", p.pacotes}});
        p.ts.reset();
    }
}

GstPadProbeReturn ao_pacote(GstPad*, GstPadProbeInfo* info, gpointer dados) {
    auto& p = *static_cast<PontoRtp*>(dados);
    const std::int64_t agora = agora_us();
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        pacote_rtp(p, GST_PAD_PROBE_INFO_BUFFER(info), agora);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* l = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(l); ++i)
            pacote_rtp(p, gst_buffer_list_get(l, i), agora);
    }
    return GST_PAD_PROBE_OK;
}

void sondar_rtp(GstElement* e, const char* pad, const char* nome) {
    GstPad* p = gst_element_get_static_pad(e, pad);
    gst_pad_add_probe(
        p, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        ao_pacote, new PontoRtp{nome, {}, 0, 0},
        +[](gpointer d) { delete static_cast<PontoRtp*>(d); });
    gst_object_unref(p);
}

GstPadProbeReturn ao_quadro_no_encoder(GstPad*, GstPadProbeInfo*, gpointer) {
    escrever({{"rastro", "encoder"}, {"us", agora_us()}});
    return GST_PAD_PROBE_OK;
}

void ao_elemento_profundo(GstBin*, GstBin*, GstElement* e, gpointer) {
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::strcmp(GST_OBJECT_NAME(f), "nicesink") == 0)
        sondar_rtp(e, "sink", "rede");
}

void oferta_criada(GstPromise* promessa, gpointer dados) {
    auto* e = static_cast<Estado*>(dados);
    const GstStructure* r = gst_promise_get_reply(promessa);
    GstWebRTCSessionDescription* oferta = nullptr;
    gst_structure_get(r, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &oferta, nullptr);
    gst_promise_unref(promessa);
    if (!oferta) {
        std::fprintf(stderr, "cadeia nua: sem oferta\n");
        g_main_loop_quit(e->laco);
        return;
    }
    g_signal_emit_by_name(e->webrtc, "set-local-description", oferta, nullptr);
    gchar* texto = gst_sdp_message_as_text(oferta->sdp);
    escrever({{"sdp", texto}});
    g_free(texto);
    gst_webrtc_session_description_free(oferta);
}

void negociar(GstElement* webrtc, gpointer dados) {
    GstPromise* p = gst_promise_new_with_change_func(oferta_criada, dados, nullptr);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, p);
}

void candidato(GstElement*, guint linha, gchar* texto, gpointer) {
    escrever({{"candidate", texto}, {"sdpMLineIndex", linha}});
}

gboolean linha_de_entrada(GIOChannel* canal, GIOCondition, gpointer dados) {
    auto* e = static_cast<Estado*>(dados);
    gchar* linha = nullptr;
    gsize n = 0;
    const GIOStatus st = g_io_channel_read_line(canal, &linha, &n, nullptr, nullptr);
    if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
        g_main_loop_quit(e->laco);
        return FALSE;
    }
    std::unique_ptr<gchar, decltype(&g_free)> dono(linha, g_free);
    if (!linha)
        return TRUE;
    const auto j = nlohmann::json::parse(linha, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return TRUE;
    if (j.contains("sdp")) {
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(j["sdp"].get<std::string>().c_str(), &sdp);
        GstWebRTCSessionDescription* resposta =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        g_signal_emit_by_name(e->webrtc, "set-remote-description", resposta, nullptr);
        gst_webrtc_session_description_free(resposta);
    } else if (j.contains("candidate")) {
        g_signal_emit_by_name(e->webrtc, "add-ice-candidate", j.value("sdpMLineIndex", 0u),
                              j["candidate"].get<std::string>().c_str());
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    const int fps = argc > 1 ? std::atoi(argv[1]) : 30;
    // The program's x264 settings: ultrafast, zerolatency, baseline, no B-frames, no
    // look-ahead, no scene cuts, key frames on request only, 3 Mbit/s with a half-second
    // buffer, two slice threads.
    const std::string descricao =
        "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=" +
        std::to_string(fps) +
        "/1 ! videoconvert ! video/x-raw,format=I420 ! "
        "x264enc name=enc tune=zerolatency speed-preset=ultrafast bitrate=3000 "
        "vbv-buf-capacity=500 "
        "key-int-max=36000 bframes=0 rc-lookahead=0 sync-lookahead=0 threads=2 "
        "sliced-threads=true option-string=scenecut=0:repeat-headers=1 ! "
        "video/x-h264,profile=constrained-baseline ! "
        "rtph264pay name=pay config-interval=-1 aggregate-mode=zero-latency mtu=1200 ! "
        "application/x-rtp,media=video,encoding-name=H264,payload=96 ! "
        "webrtcbin name=w bundle-policy=max-bundle";
    GError* erro = nullptr;
    Estado e;
    e.pipeline = gst_parse_launch(descricao.c_str(), &erro);
    if (!e.pipeline) {
        std::fprintf(stderr, "cadeia nua: %s\n", erro ? erro->message : "?");
        return 1;
    }
    e.webrtc = gst_bin_get_by_name(GST_BIN(e.pipeline), "w");
    {
        GstElement* enc = gst_bin_get_by_name(GST_BIN(e.pipeline), "enc");
        GstPad* p = gst_element_get_static_pad(enc, "sink");
        gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, ao_quadro_no_encoder, nullptr, nullptr);
        gst_object_unref(p);
        gst_object_unref(enc);
        GstElement* pay = gst_bin_get_by_name(GST_BIN(e.pipeline), "pay");
        sondar_rtp(pay, "src", "webrtcbin");
        gst_object_unref(pay);
    }
    g_signal_connect(e.pipeline, "deep-element-added", G_CALLBACK(ao_elemento_profundo), nullptr);
    e.laco = g_main_loop_new(nullptr, FALSE);
    g_signal_connect(e.webrtc, "on-negotiation-needed", G_CALLBACK(negociar), &e);
    g_signal_connect(e.webrtc, "on-ice-candidate", G_CALLBACK(candidato), &e);
    GIOChannel* entrada = g_io_channel_unix_new(0);
    g_io_add_watch(entrada, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                   linha_de_entrada, &e);
    if (gst_element_set_state(e.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "cadeia nua: não iniciou\n");
        return 1;
    }
    g_main_loop_run(e.laco);
    gst_element_set_state(e.pipeline, GST_STATE_NULL);
    g_io_channel_unref(entrada);
    gst_object_unref(e.webrtc);
    gst_object_unref(e.pipeline);
    g_main_loop_unref(e.laco);
    return 0;
}
