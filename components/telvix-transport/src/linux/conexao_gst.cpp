/*
 * Runs one answering WebRTC connection on GStreamer's webrtcbin and feeds it H.264 through appsrc,
 * rtph264pay and capssetter. construir_pilha starts the pipeline; then the remote offer fixes the
 * H.264 format, creating the answer links the video branch, and setting that answer locally begins
 * RTCP and candidate-pair observation. ConexaoGst and TrilhaGst share one Nucleo, which owns the
 * pipeline and closes once; its elements are borrowed as references taken under its mutex. Stack
 * events travel the other way, through the Ponte to the installed observers.
 */
#include "conexao_gst.hpp"

#include "canal_gst.hpp"
#include "enderecos_locais.hpp"
#include "liberacao_relay.hpp"
#include "orcamento_retransmissao.hpp"
#include "promessa_gst.hpp"
#include "rastro_rtp.hpp"
#include "url_ice.hpp"

#include <telvix/core/log.hpp>

#include <gst/app/gstappsrc.h>
#include <gst/webrtc/ice.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace telvix::transport::gst {

namespace {

constexpr std::string_view ALVO = "telvix_transport::session";
constexpr const char* URI_TWCC =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

std::shared_ptr<Ponte>& ponte_de(gpointer dados) {
    return *static_cast<std::shared_ptr<Ponte>*>(dados);
}

void soltar_ponte(gpointer dados, GClosure*) {
    delete static_cast<std::shared_ptr<Ponte>*>(dados);
}

// Each connection gets its own heap-held shared_ptr to the Ponte, freed by soltar_ponte when GLib
// destroys the closure. A signal that fires late therefore still finds a valid Ponte, and these
// handlers hold no reference to the Nucleo.
gulong conectar(gpointer objeto, const char* sinal, GCallback f, const std::shared_ptr<Ponte>& p) {
    return g_signal_connect_data(objeto, sinal, f, new std::shared_ptr<Ponte>(p), soltar_ponte,
                                 GConnectFlags(0));
}

// Strips the SDP attribute prefix and then the candidate keyword, in that order: "a=candidate:1 1
// UDP" and "Candidate:1 1 UDP" both give "1 1 UDP". Text with neither prefix is returned
// unchanged. Local candidates go out in this bare form; adicionar_candidato puts one prefix back
// on remote ones.
std::string sem_prefixo_candidato(std::string s) {
    if (s.rfind("a=", 0) == 0)
        s.erase(0, 2);
    if (s.size() >= 10 && g_ascii_strncasecmp(s.c_str(), "candidate:", 10) == 0)
        s.erase(0, 10);
    return s;
}

// --- video trace: when each frame's packets pass a point of the stack ---

std::int64_t agora_sistema_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One observation point with its own follower, owned by the probe that uses it, so the packets of
// two points do not mix.
struct PontoRastro {
    const char* etapa;
    SeguidorQuadrosRtp seguidor;
};

void rastrear_buffer(PontoRastro& p, GstBuffer* b, std::int64_t agora) {
    GstMapInfo m;
    if (!gst_buffer_map(b, &m, GST_MAP_READ))
        return;
    const auto q = p.seguidor.pacote({m.data, m.size}, agora);
    gst_buffer_unmap(b, &m);
    // A line is logged when the follower returns a result, not for each packet as such.
    if (q)
        log::info(
            ALVO, "rastro de vídeo: rtp",
            {log::campo("etapa", p.etapa), log::campo("pt", q->cabecalho.payload),
             log::campo("rtp_ts", q->cabecalho.timestamp), log::campo("pacotes", q->pacotes),
             log::campo("primeiro_us", q->primeiro_us), log::campo("ultimo_us", q->ultimo_us)});
}

GstPadProbeReturn ao_pacote_rastreado(GstPad*, GstPadProbeInfo* info, gpointer dados) {
    auto& p = *static_cast<PontoRastro*>(dados);
    // One time is taken for the whole call, so the packets of one buffer list share it.
    const std::int64_t agora = agora_sistema_us();
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        rastrear_buffer(p, GST_PAD_PROBE_INFO_BUFFER(info), agora);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* l = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(l); ++i)
            rastrear_buffer(p, gst_buffer_list_get(l, i), agora);
    }
    return GST_PAD_PROBE_OK;
}

// Watches single buffers and buffer lists, since a pad may carry either. The probe's destroy
// callback frees the PontoRastro; a missing pad just means no trace from that point.
void rastrear_pad(GstElement* e, const char* pad, const char* etapa) {
    Objeto<GstPad> p(gst_element_get_static_pad(e, pad));
    if (!p)
        return;
    gst_pad_add_probe(
        p.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        ao_pacote_rastreado, new PontoRastro{etapa, {}},
        +[](gpointer d) { delete static_cast<PontoRastro*>(d); });
}

// The packets leave through the ICE sink that webrtcbin creates for the bundled transport.
void ao_elemento_profundo(GstBin*, GstBin*, GstElement* e, gpointer) {
    // Elements are recognised by factory name because instance names vary. The factory is
    // borrowed, so it is not unreferenced.
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && std::strcmp(GST_OBJECT_NAME(f), "nicesink") == 0)
        rastrear_pad(e, "sink", "rede");
}

}  // namespace

// --- retransmissions within their budget ---

struct LimiteRetransmissao {
    // Guards the budget, the counters and the report time. ssrc_midia is atomic instead, because
    // ligar_video sets it without taking this lock.
    std::mutex m;
    OrcamentoRetransmissao orcamento;
    std::atomic<std::uint32_t> ssrc_midia{0};  // 0 until the video track is linked
    // Both counters are running totals; a report does not reset them.
    std::uint64_t enviadas = 0;
    std::uint64_t descartadas = 0;
    std::int64_t ultimo_relato_ns = 0;
};

namespace {

constexpr std::int64_t kIntervaloRelatoRtxNs = 10'000'000'000;

std::int64_t agora_monotonico_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fixed RTP header is 12 bytes with version 2 in the top two bits, so a shorter buffer or
// another version gives nullopt. The SSRC is bytes 8 to 11, big-endian: 12 34 56 78 gives
// 0x12345678.
std::optional<std::uint32_t> ssrc_rtp(GstBuffer* b) {
    std::uint8_t h[12];
    if (gst_buffer_extract(b, 0, h, sizeof h) != sizeof h || (h[0] >> 6) != 2)
        return std::nullopt;
    return (std::uint32_t{h[8]} << 24) | (std::uint32_t{h[9]} << 16) | (std::uint32_t{h[10]} << 8) |
           h[11];
}

// Whether a packet leaving the retransmission sender goes on: media always (it earns budget),
// a retransmission while the budget lasts.
bool passa_no_orcamento(LimiteRetransmissao& l, GstBuffer* b, std::int64_t agora) {
    const std::uint32_t midia = l.ssrc_midia.load();
    const auto ssrc = ssrc_rtp(b);
    // Before the video is linked, or when no SSRC can be read, the packet passes uncounted, since
    // it cannot be told apart from media.
    if (midia == 0 || !ssrc)
        return true;
    const std::size_t n = gst_buffer_get_size(b);
    if (*ssrc == midia) {
        l.orcamento.midia(agora, n);
        return true;
    }
    // An SSRC other than the media's is charged as a retransmission. The whole buffer counts, RTP
    // header included, just as it does when media earns budget.
    if (l.orcamento.retransmitir(agora, n)) {
        ++l.enviadas;
        return true;
    }
    ++l.descartadas;
    return false;
}

// Probe on the retransmission sender's output. The lock is held for the whole buffer or list, so
// the packets of a list are judged at the same time value and the counters stay in step with the
// budget.
GstPadProbeReturn ao_pacote_retransmissivel(GstPad*, GstPadProbeInfo* info, gpointer dados) {
    auto& l = **static_cast<std::shared_ptr<LimiteRetransmissao>*>(dados);
    const std::int64_t agora = agora_monotonico_ns();
    std::lock_guard g(l.m);
    GstPadProbeReturn r = GST_PAD_PROBE_OK;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (!passa_no_orcamento(l, GST_PAD_PROBE_INFO_BUFFER(info), agora))
            r = GST_PAD_PROBE_DROP;
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* lista = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        std::vector<guint> fora;
        for (guint i = 0; i < gst_buffer_list_length(lista); ++i)
            if (!passa_no_orcamento(l, gst_buffer_list_get(lista, i), agora))
                fora.push_back(i);
        if (!fora.empty()) {
            // Making the list writable may replace it with a copy and consumes the old reference,
            // so the result has to go back into the probe info; otherwise the pad would push a
            // list it no longer owns.
            lista = gst_buffer_list_make_writable(lista);
            // Removed from last to first because a removal shifts the entries behind it: with 1
            // and 3 refused, removing 1 first would move the other refused packet to 2.
            for (auto i = fora.rbegin(); i != fora.rend(); ++i)
                gst_buffer_list_remove(lista, *i, 1);
            GST_PAD_PROBE_INFO_DATA(info) = lista;
        }
    }
    // At most one line per ten seconds, and only when a packet passes by. Once something has been
    // dropped, the totals are repeated at this pace even if no further drop occurred.
    if (l.descartadas > 0 && agora - l.ultimo_relato_ns >= kIntervaloRelatoRtxNs) {
        l.ultimo_relato_ns = agora;
        log::info(ALVO, "retransmissões além do orçamento descartadas",
                  {log::campo("descartadas", l.descartadas), log::campo("enviadas", l.enviadas)});
    }
    return r;
}

// webrtcbin answers the viewer's retransmission requests with an rtprtxsend per session; its
// output passes through the budget.
void ao_elemento_retransmissor(GstBin*, GstBin*, GstElement* e, gpointer dados) {
    GstElementFactory* f = gst_element_get_factory(e);
    if (!f || std::strcmp(GST_OBJECT_NAME(f), "rtprtxsend") != 0)
        return;
    Objeto<GstPad> src(gst_element_get_static_pad(e, "src"));
    if (!src)
        return;
    // The probe gets its own shared_ptr copy because its life follows the pad, not the signal
    // connection that led here.
    gst_pad_add_probe(
        src.get(),
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        ao_pacote_retransmissivel,
        new std::shared_ptr<LimiteRetransmissao>(
            *static_cast<std::shared_ptr<LimiteRetransmissao>*>(dados)),
        +[](gpointer d) { delete static_cast<std::shared_ptr<LimiteRetransmissao>*>(d); });
}

// --- signal handlers: they run on webrtcbin's threads, never wait, never call back in ---

void ao_candidato_gst(GstElement*, guint, gchar* candidato, gpointer dados) {
    auto obs = ponte_de(dados)->obter();
    if (!obs || !obs->ao_candidato)
        return;
    std::string s = texto_de(candidato);
    // Empty text is skipped: towards the observer, the end of gathering is told by the nullopt
    // from ao_notificar_coleta.
    if (s.empty())
        return;
    obs->ao_candidato(sem_prefixo_candidato(std::move(s)));
}

// A notify signal carries no value, so the state is read back from the object. COMPLETE alone
// matters: nullopt then tells the observer that gathering has ended.
void ao_notificar_coleta(GObject* o, GParamSpec*, gpointer dados) {
    GstWebRTCICEGatheringState s{};
    g_object_get(o, "ice-gathering-state", &s, nullptr);
    if (s != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    auto obs = ponte_de(dados)->obter();
    if (obs && obs->ao_candidato)
        obs->ao_candidato(std::nullopt);
}

EstadoPar estado_de(GstWebRTCPeerConnectionState s) {
    switch (s) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
            return EstadoPar::Novo;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return EstadoPar::Conectando;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return EstadoPar::Conectado;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            return EstadoPar::Desconectado;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            return EstadoPar::Falhou;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return EstadoPar::Fechado;
    }
    // Reached only by a value outside the cases above. Leaving out a default label lets the
    // compiler warn when the enum gains a state.
    return EstadoPar::Novo;
}

void ao_notificar_estado(GObject* o, GParamSpec*, gpointer dados) {
    GstWebRTCPeerConnectionState s{};
    g_object_get(o, "connection-state", &s, nullptr);
    auto obs = ponte_de(dados)->obter();
    if (obs && obs->ao_estado)
        obs->ao_estado(estado_de(s));
}

void ao_canal_gst(GstElement*, GstWebRTCDataChannel* canal, gpointer dados) {
    auto obs = ponte_de(dados)->obter();
    // The observer may drop this wrapper at will: it holds the channel weakly, and message
    // handlers set through it belong to the channel.
    if (obs && obs->ao_canal)
        obs->ao_canal(std::make_shared<CanalGst>(canal));
}

void ao_rtcp_gst(GObject*, GstBuffer* buffer, gpointer dados) {
    auto obs = ponte_de(dados)->obter();
    if (!obs || !obs->ao_rtcp || !buffer)
        return;
    GstMapInfo mapa;
    if (!gst_buffer_map(buffer, &mapa, GST_MAP_READ))
        return;
    // The buffer belongs to the signal's emitter, so its bytes are copied before the unmap and the
    // observer owns the copy.
    std::vector<std::uint8_t> bytes(mapa.data, mapa.data + mapa.size);
    gst_buffer_unmap(buffer, &mapa);
    obs->ao_rtcp(std::move(bytes));
}

// Every message is dropped here, and a sync handler that drops a message owns it: each one
// holds its source element, so a message not released keeps the whole pipeline alive.
GstBusSyncReply ao_mensagem_barramento(GstBus*, GstMessage* m, gpointer) {
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
        GError* e = nullptr;
        gchar* detalhe = nullptr;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
            gst_message_parse_error(m, &e, &detalhe);
        else
            gst_message_parse_warning(m, &e, &detalhe);
        // The parse calls allocate both the error and the detail; these wrappers take them over so
        // that both are freed, though only the error's message is logged.
        Erro erro(e);
        Texto d(detalhe);
        log::warn(ALVO, "aviso do pipeline WebRTC",
                  {log::campo("origem", texto_de(GST_OBJECT_NAME(GST_MESSAGE_SRC(m)))),
                   log::exibir("erro", erro ? texto_de(erro->message) : std::string())});
    }
    gst_message_unref(m);
    return GST_BUS_DROP;
}

std::string descrever_candidato(const GstWebRTCICECandidateStats* c) {
    if (!c)
        return "?";
    std::string r = texto_de(c->ipaddr) + ":" + std::to_string(c->port);
    r += " (" + texto_de(c->type) + "/" + texto_de(c->proto) + ")";
    return r;
}

// --- set-up ---

std::once_flag INICIO_GST;  // gst_init runs once per process
bool gst_pronto = false;

bool iniciar_gst() {
    // gst_init_check reports a failure where gst_init would end the process. call_once makes
    // concurrent callers wait for the result in gst_pronto, and a failed start is not tried again.
    std::call_once(INICIO_GST, [] { gst_pronto = gst_init_check(nullptr, nullptr, nullptr); });
    return gst_pronto;
}

// Looks the factories up without creating elements and stops at the first missing one, whose name
// goes into the error, so an absent plugin is easy to identify.
std::expected<void, ErroWebrtc> exigir_elementos(std::initializer_list<const char*> nomes) {
    for (const char* nome : nomes) {
        Objeto<GstElementFactory> f(gst_element_factory_find(nome));
        if (!f)
            return std::unexpected(ErroWebrtc{std::string("elemento GStreamer ausente: ") + nome});
    }
    return {};
}

// The new element carries a floating reference, which gst_bin_add takes over; until then the
// creator must sink and drop it on failure. Null when the factory cannot make one.
GstElement* criar_elemento(const char* fabrica, const char* nome) {
    return gst_element_factory_make(fabrica, nome);
}

std::string url_gst(const UrlIce& u, const std::string& usuario, const std::string& senha) {
    std::string esquema;
    switch (u.esquema) {
        case UrlIce::Esquema::Stun:
            esquema = "stun://";
            break;
        case UrlIce::Esquema::Stuns:
            esquema = "stuns://";
            break;
        case UrlIce::Esquema::Turn:
            esquema = "turn://";
            break;
        case UrlIce::Esquema::Turns:
            esquema = "turns://";
            break;
    }
    std::string host = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
    std::string r = esquema;
    if (u.turn())
        r += codificar_percentual(usuario) + ":" + codificar_percentual(senha) + "@";
    r += host + ":" + std::to_string(u.porta);
    if (u.transporte)
        r += "?transport=" + *u.transporte;
    return r;
}

struct ServidoresGst {
    std::optional<std::string> stun;  // webrtcbin takes a single STUN server: the first one
    std::vector<std::string> turn;
};

// All or nothing: one malformed URL, or a TURN entry without user or password, rejects the whole
// list. Only a plain stun entry can fill the single STUN slot, and the first one keeps it; TURN
// entries are all kept, in order.
std::expected<ServidoresGst, ErroWebrtc> traduzir_servidores(
    const std::vector<ServidorIce>& lista) {
    ServidoresGst r;
    for (const auto& s : lista) {
        for (const auto& url : s.urls) {
            auto u = analisar_url_ice(url);
            if (!u)
                return std::unexpected(ErroWebrtc{u.error() + ": " + url});
            if (u->turn()) {
                if (s.username.empty() || s.credential.empty())
                    return std::unexpected(
                        ErroWebrtc{"servidor TURN sem usuário ou senha: " + url});
                r.turn.push_back(url_gst(*u, s.username, s.credential));
            } else if (u->esquema == UrlIce::Esquema::Stun && !r.stun) {
                r.stun = url_gst(*u, {}, {});
            }
        }
    }
    return r;
}

// Limits ICE gathering to the local addresses that the filter admits. construir_pilha calls it
// before the pipeline starts, so the list is complete before any candidate is gathered.
void restringir_enderecos(GstElement* webrtc,
                          const std::function<bool(const asio::ip::address&)>& filtro) {
    GstWebRTCICE* ice_bruto = nullptr;
    g_object_get(webrtc, "ice-agent", &ice_bruto, nullptr);
    Objeto<GstWebRTCICE> ice(ice_bruto);
    if (!ice)
        return;
    // These properties depend on the ICE implementation in use, so each is looked up before it is
    // read or set. With UPnP off, the agent asks no router for port mappings.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
        GObject* agente_bruto = nullptr;
        g_object_get(ice.get(), "agent", &agente_bruto, nullptr);
        Objeto<GObject> agente(agente_bruto);
        if (agente && g_object_class_find_property(G_OBJECT_GET_CLASS(agente.get()), "upnp"))
            g_object_set(agente.get(), "upnp", FALSE, nullptr);
    }
    // Once one address is listed, the agent gathers on listed addresses only.
    std::size_t admitidos = 0;
    for (const auto& a : enderecos_locais()) {
        // A null filter admits every address found; an address counts as admitted only once the
        // agent has confirmed it.
        if (filtro && !filtro(a))
            continue;
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address", a.to_string().c_str(), &ok);
        if (ok)
            ++admitidos;
    }
    if (admitidos == 0) {
        // Nothing admissible: list an address of the documentation range, which no interface
        // carries, so that loopback and link-local interfaces stay unused.
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address", "192.0.2.1", &ok);
        log::warn(ALVO, "nenhum endereço local admitido para ICE");
    }
}

// Searches webrtcbin's direct children by factory name. The caller gets its own reference, taken
// before g_value_reset drops the one held by the iterator's value; null when nothing is found.
GstElement* achar_rtpbin(GstElement* webrtc) {
    Iterador it(gst_bin_iterate_elements(GST_BIN(webrtc)));
    GValue item = G_VALUE_INIT;
    GstElement* achado = nullptr;
    while (!achado && gst_iterator_next(it.get(), &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && std::strcmp(GST_OBJECT_NAME(f), "rtpbin") == 0)
            achado = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    return achado;
}

}  // namespace

// --- choice of the H.264 format ---

std::optional<EscolhaH264> escolher_h264(const GstSDPMessage* oferta) {
    // Each video section is judged on its own, and the first with a usable H.264 format wins, even
    // if a later section offers a better profile.
    for (guint i = 0; i < gst_sdp_message_medias_len(oferta); ++i) {
        const GstSDPMedia* m = gst_sdp_message_get_media(oferta, i);
        if (std::strcmp(texto_de(gst_sdp_media_get_media(m)).c_str(), "video") != 0)
            continue;
        std::optional<int> twcc;
        std::optional<EscolhaH264> melhor;
        int melhor_nota = 100;
        for (guint a = 0; a < gst_sdp_media_attributes_len(m); ++a) {
            const GstSDPAttribute* at = gst_sdp_media_get_attribute(m, a);
            const std::string chave = texto_de(at->key);
            const std::string valor = texto_de(at->value);
            if (chave == "extmap" && valor.find(URI_TWCC) != std::string::npos) {
                // atoi stops at the first non-digit, so "3/recvonly" and "3" both give 3. The id
                // is kept apart until the section ends because the extmap line may come before or
                // after the rtpmap lines.
                twcc = std::atoi(valor.c_str());
            } else if (chave == "rtpmap") {
                const int pt = std::atoi(valor.c_str());
                const auto espaco = valor.find(' ');
                if (espaco == std::string::npos)
                    continue;
                // Ten characters are compared without regard to case, so "102 h264/90000" matches
                // too; the number before the space, 102 here, then leads to the matching fmtp
                // line.
                if (g_ascii_strncasecmp(valor.c_str() + espaco + 1, "H264/90000", 10) != 0)
                    continue;
                // its fmtp line
                std::string fmtp;
                for (guint b = 0; b < gst_sdp_media_attributes_len(m); ++b) {
                    const GstSDPAttribute* f = gst_sdp_media_get_attribute(m, b);
                    if (texto_de(f->key) == "fmtp" && std::atoi(texto_de(f->value).c_str()) == pt)
                        fmtp = texto_de(f->value);
                }
                // Fragmented NAL units, which the payloader needs for frames larger than its MTU,
                // require packetization mode 1. A format without it, or without an fmtp line, is
                // passed over.
                if (fmtp.find("packetization-mode=1") == std::string::npos)
                    continue;
                std::string pli;
                // The name with its equals sign is 17 characters long and the value six hex
                // digits. They are lowercased below, so 42E01F and 42e01f score alike.
                if (auto p = fmtp.find("profile-level-id="); p != std::string::npos)
                    pli = fmtp.substr(p + 17, 6);
                for (auto& c : pli)
                    c = g_ascii_tolower(c);
                // Lower is better. An offer listing 640c1f, 42001f and 42e01f in that order goes
                // from 3 to 1 to 0 and ends on 42e01f; 42c01f would score 2.
                int nota = pli == "42e01f"           ? 0
                           : pli == "42001f"         ? 1
                           : pli.rfind("42", 0) == 0 ? 2
                                                     : 3;
                // The strict comparison keeps the earlier format on a tie, which respects the
                // offer's order. A format that names no profile scores 3 and is stored as 42e01f.
                if (nota < melhor_nota) {
                    melhor_nota = nota;
                    melhor = EscolhaH264{pt, pli.empty() ? "42e01f" : pli, {}};
                }
            }
        }
        if (melhor) {
            melhor->extmap_twcc = twcc;
            return melhor;
        }
    }
    return std::nullopt;
}

// --- Nucleo ---

Objeto<GstElement> Nucleo::tomar(GstElement* Nucleo::*elemento) {
    // The reference is taken under the lock, so the caller can go on using the element after the
    // lock is released even if liberar runs meanwhile. The result is empty once closed, so callers
    // must test it.
    std::lock_guard g(m);
    if (fechado)
        return {};
    return referenciar(this->*elemento);
}

// Closes once: the first caller takes the pipeline out under the lock, and a later one finds null
// and returns. Setting fechado and clearing the pointers in one locked step means tomar gives
// either a live reference or nothing. The slow shutdown then runs on local references with the
// lock free.
void Nucleo::liberar() {
    GstElement* p = nullptr;
    Objeto<GstElement> w;
    Objeto<GstWebRTCRTPTransceiver> t;
    Objeto<GstWebRTCICETransport> i;
    {
        std::lock_guard g(m);
        fechado = true;
        w = referenciar(webrtc);
        p = std::exchange(pipeline, nullptr);
        webrtc = appsrc = pay = ajuste = nullptr;
        t = std::move(transceptor);
        i = std::move(transporte_ice);
    }
    if (!p)
        return;
    // While the ICE agent still runs: its relays are told to release what it allocated.
    if (w)
        liberar_relays(w.get());
    // NULL before the last reference: a pipeline dropped while running keeps its threads.
    gst_element_set_state(p, GST_STATE_NULL);
    t.reset();
    i.reset();
    w.reset();
    gst_object_unref(p);
}

Nucleo::~Nucleo() {
    liberar();
}

// --- ConexaoGst ---

ConexaoGst::~ConexaoGst() {
    // The stack is stopped first, so events raised by the shutdown can still reach the observers;
    // clearing the Ponte afterwards lets go of them.
    n_->liberar();
    n_->ponte->limpar();
}

void ConexaoGst::instalar(ObservadoresConexao observadores) {
    n_->ponte->definir(std::move(observadores));
}

asio::awaitable<std::expected<void, ErroWebrtc>> ConexaoGst::definir_oferta_remota(
    std::string sdp) {
    GstSDPMessage* bruto = nullptr;
    gst_sdp_message_new(&bruto);
    Sdp msg(bruto);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), sdp.size(),
                                     msg.get()) != GST_SDP_OK ||
        gst_sdp_message_medias_len(msg.get()) == 0)
        co_return std::unexpected(ErroWebrtc{"SDP da oferta inválido"});
    // Chosen before release() hands the message to the description. A missing H.264 format is not
    // an error yet: ligar_video reports it when the answer is made.
    auto h264 = escolher_h264(msg.get());
    auto webrtc = n_->tomar(&Nucleo::webrtc);
    if (!webrtc)
        co_return std::unexpected(ErroWebrtc{"conexão fechada"});
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg.release());
    // The coroutine frame holds `webrtc`, so the raw pointer stays valid while the promise is
    // pending. The description remains ours and is freed after the wait, whatever the outcome.
    auto r = co_await aguardar_promessa([w = webrtc.get(), desc](GstPromise* p) {
        g_signal_emit_by_name(w, "set-remote-description", desc, p);
    });
    gst_webrtc_session_description_free(desc);
    if (!r)
        co_return std::unexpected(std::move(r.error()));
    // Recorded only after webrtcbin accepted the offer, because adicionar_candidato and
    // ligar_video rely on these two values.
    std::lock_guard g(n_->m);
    n_->descricao_remota = true;
    n_->h264 = h264;
    co_return std::expected<void, ErroWebrtc>{};
}

// Links the video branch to a new webrtcbin sink pad in the format chosen from the offer. It has
// to run before create-answer, since the answer describes the transceiver as it stands then. Once
// the video is linked, further calls return at once.
std::expected<void, ErroWebrtc> ConexaoGst::ligar_video() {
    std::optional<EscolhaH264> h264;
    {
        std::lock_guard g(n_->m);
        if (n_->video_ligado)
            return {};
        h264 = n_->h264;
    }
    if (!h264)
        return std::unexpected(ErroWebrtc{"a oferta não traz H.264 com packetization-mode=1"});
    auto webrtc = n_->tomar(&Nucleo::webrtc);
    auto pay = n_->tomar(&Nucleo::pay);
    auto ajuste_elemento = n_->tomar(&Nucleo::ajuste);
    if (!webrtc || !pay || !ajuste_elemento)
        return std::unexpected(ErroWebrtc{"conexão fechada"});

    Objeto<GstPad> sink(gst_element_request_pad_simple(webrtc.get(), "sink_%u"));
    if (!sink)
        return std::unexpected(ErroWebrtc{"webrtcbin recusou a trilha de vídeo"});
    // The stream id of the track; webrtcbin names the track after its transceiver.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "msid"))
        g_object_set(sink.get(), "msid", "telvix", nullptr);
    GstWebRTCRTPTransceiver* t_bruto = nullptr;
    g_object_get(sink.get(), "transceiver", &t_bruto, nullptr);
    Objeto<GstWebRTCRTPTransceiver> transceptor(t_bruto);
    if (!transceptor)
        return std::unexpected(ErroWebrtc{"trilha de vídeo sem transceptor"});

    // Payload type and profile are the offer's own, so the answer names a format the viewer
    // listed. The nack and nack-pli fields let the viewer ask for lost packets and for key frames.
    Caps preferencias(gst_caps_new_simple(
        "application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
        "H264", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT, h264->payload,
        "packetization-mode", G_TYPE_STRING, "1", "profile-level-id", G_TYPE_STRING,
        h264->profile_level_id.c_str(), "level-asymmetry-allowed", G_TYPE_STRING, "1",
        "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, nullptr));
    // The payloader's output must say what the answer says, or the link is refused.
    Caps ajuste(gst_caps_new_simple("application/x-rtp", "profile-level-id", G_TYPE_STRING,
                                    h264->profile_level_id.c_str(), nullptr));
    if (h264->extmap_twcc) {
        // The field name carries the offered id, so id 3 gives "extmap-3". It goes into both caps
        // to keep the answer and the payloader's output in agreement.
        const std::string campo = "extmap-" + std::to_string(*h264->extmap_twcc);
        gst_caps_set_simple(preferencias.get(), campo.c_str(), G_TYPE_STRING, URI_TWCC,
                            "rtcp-fb-transport-cc", G_TYPE_BOOLEAN, TRUE, nullptr);
        gst_caps_set_simple(ajuste.get(), campo.c_str(), G_TYPE_STRING, URI_TWCC, nullptr);
    }
    // The answer declares the media's SSRC only when the codec preferences carry it (no caps
    // have flowed yet when it is written); without it the SSRC group says 0 and the viewer
    // decodes the stream without ever showing it on the track.
    std::random_device aleatorio;
    // 0 is left out because LimiteRetransmissao reads it as "not linked", and 0xFFFFFFFF because
    // the payloader takes it as a request for a random value. The same number then goes to the
    // preferences, the capssetter, the payloader and the retransmission budget; if they differed,
    // media would be charged as retransmissions.
    const guint ssrc = std::uniform_int_distribution<guint>(1, 0xFFFFFFFEu)(aleatorio);
    gst_caps_set_simple(preferencias.get(), "ssrc", G_TYPE_UINT, ssrc, nullptr);
    gst_caps_set_simple(ajuste.get(), "ssrc", G_TYPE_UINT, ssrc, nullptr);
    g_object_set(pay.get(), "ssrc", ssrc, nullptr);
    if (n_->retransmissao)
        n_->retransmissao->ssrc_midia = ssrc;
    g_object_set(transceptor.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", preferencias.get(), "do-nack", TRUE, nullptr);
    g_object_set(pay.get(), "pt", guint(h264->payload), nullptr);
    g_object_set(ajuste_elemento.get(), "caps", ajuste.get(), nullptr);

    Objeto<GstPad> src(gst_element_get_static_pad(ajuste_elemento.get(), "src"));
    // Comes after the caps, payload type and preferences are set, since linking checks that both
    // sides are compatible.
    if (gst_pad_link(src.get(), sink.get()) != GST_PAD_LINK_OK)
        return std::unexpected(ErroWebrtc{"não foi possível ligar o vídeo ao webrtcbin"});
    // The connection may have closed while the lock was free. Without this second check, a
    // transceiver stored now would be missed by the liberar that already ran.
    std::lock_guard g(n_->m);
    if (n_->fechado)
        return std::unexpected(ErroWebrtc{"conexão fechada"});
    n_->transceptor = std::move(transceptor);
    n_->video_ligado = true;
    return {};
}

asio::awaitable<std::expected<std::string, ErroWebrtc>> ConexaoGst::criar_resposta() {
    // The video goes first, so an offer without a usable H.264 format fails here instead of
    // producing an answer.
    if (auto r = ligar_video(); !r)
        co_return std::unexpected(std::move(r.error()));
    auto webrtc = n_->tomar(&Nucleo::webrtc);
    if (!webrtc)
        co_return std::unexpected(ErroWebrtc{"conexão fechada"});
    auto r = co_await aguardar_promessa([w = webrtc.get()](GstPromise* p) {
        g_signal_emit_by_name(w, "create-answer", nullptr, p);
    });
    if (!r)
        co_return std::unexpected(std::move(r.error()));
    GstWebRTCSessionDescription* desc = nullptr;
    // The reply may lack the structure or its field. gst_structure_get gives a copy of the
    // description, so it is freed here once its text has been taken.
    if (!*r ||
        !gst_structure_get(r->get(), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc,
                           nullptr) ||
        !desc)
        co_return std::unexpected(ErroWebrtc{"resposta SDP ausente"});
    Texto texto(gst_sdp_message_as_text(desc->sdp));
    gst_webrtc_session_description_free(desc);
    co_return texto_de(texto.get());
}

asio::awaitable<std::expected<void, ErroWebrtc>> ConexaoGst::definir_resposta_local(
    std::string sdp) {
    GstSDPMessage* bruto = nullptr;
    gst_sdp_message_new(&bruto);
    Sdp msg(bruto);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), sdp.size(),
                                     msg.get()) != GST_SDP_OK)
        co_return std::unexpected(ErroWebrtc{"SDP da resposta inválido"});
    auto webrtc = n_->tomar(&Nucleo::webrtc);
    if (!webrtc)
        co_return std::unexpected(ErroWebrtc{"conexão fechada"});
    auto* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg.release());
    auto r = co_await aguardar_promessa([w = webrtc.get(), desc](GstPromise* p) {
        g_signal_emit_by_name(w, "set-local-description", desc, p);
    });
    gst_webrtc_session_description_free(desc);
    if (!r)
        co_return std::unexpected(std::move(r.error()));
    // Done only now because the RTP sessions and the sender's transports come out of the
    // negotiation; an earlier look could find none.
    observar_transporte();
    co_return std::expected<void, ErroWebrtc>{};
}

void ConexaoGst::observar_transporte() {
    // Held throughout so that liberar cannot clear webrtcbin or the transceiver midway. The flag
    // is set before the work, so a repeated call does not connect the handlers twice.
    std::lock_guard g(n_->m);
    if (n_->transporte_observado || n_->fechado)
        return;
    n_->transporte_observado = true;

    // RTCP from the viewer: every internal RTP session that the negotiation created.
    Objeto<GstElement> rtpbin(achar_rtpbin(n_->webrtc));
    if (rtpbin) {
        // Ids 0 to 7 are tried and those without a session skipped. The signal returns a
        // reference, which is dropped after connecting because the handler lives with the session
        // itself.
        for (guint id = 0; id < 8; ++id) {
            GObject* sessao = nullptr;
            g_signal_emit_by_name(rtpbin.get(), "get-internal-session", id, &sessao);
            if (!sessao)
                continue;
            conectar(sessao, "on-receiving-rtcp", G_CALLBACK(ao_rtcp_gst), n_->ponte);
            g_object_unref(sessao);
        }
    } else {
        log::warn(ALVO, "rtpbin não encontrado; pedidos de keyframe do viewer ignorados");
    }

    // The selected candidate pair, described from our own executor.
    if (!n_->transceptor)
        return;
    GstWebRTCRTPSender* sender = nullptr;
    // Walks from transceiver to sender to DTLS transport to ICE transport. The walk ends quietly
    // where a link is missing; the RTCP handlers above are already connected, so just the pair
    // report is lost.
    g_object_get(n_->transceptor.get(), "sender", &sender, nullptr);
    Objeto<GstWebRTCRTPSender> remetente(sender);
    if (!remetente)
        return;
    GstWebRTCDTLSTransport* dtls_bruto = nullptr;
    g_object_get(remetente.get(), "transport", &dtls_bruto, nullptr);
    Objeto<GstWebRTCDTLSTransport> dtls(dtls_bruto);
    if (!dtls)
        return;
    GstWebRTCICETransport* ice_t = nullptr;
    g_object_get(dtls.get(), "transport", &ice_t, nullptr);
    n_->transporte_ice.reset(ice_t);
    if (!n_->transporte_ice)
        return;
    // The Nucleo owns the ICE transport, whose signal owns this context. A strong pointer here
    // would close a cycle that only liberar could break.
    struct Contexto {
        std::weak_ptr<Nucleo> nucleo;
        asio::any_io_executor executor;
    };
    auto* ctx = new Contexto{n_, executor_};
    g_signal_connect_data(
        n_->transporte_ice.get(), "on-selected-candidate-pair-change",
        G_CALLBACK(+[](GstWebRTCICETransport*, gpointer dados) {
            auto* c = static_cast<Contexto*>(dados);
            // The signal comes on a stack thread, where handlers must not call back into
            // webrtcbin. The pair is therefore read in a posted task, which does nothing if the
            // Nucleo is gone by then.
            asio::post(c->executor, [w = c->nucleo] {
                auto n = w.lock();
                if (n)
                    n->relatar_par();
            });
        }),
        ctx, +[](gpointer dados, GClosure*) { delete static_cast<Contexto*>(dados); },
        GConnectFlags(0));
}

// Reads the selected pair and gives it to the observer as "local <-> remote". References are taken
// under the lock and queried after it is released. When the stream or the pair cannot be had, the
// observer still gets "desconhecido"; a closed connection reports nothing.
void Nucleo::relatar_par() {
    auto obs = ponte->obter();
    if (!obs || !obs->ao_par)
        return;
    Objeto<GstElement> w;
    Objeto<GstWebRTCICETransport> transporte;
    {
        std::lock_guard g(m);
        if (fechado || !transporte_ice)
            return;
        w = referenciar(webrtc);
        transporte = referenciar(transporte_ice.get());
    }
    GstWebRTCICE* ice_bruto = nullptr;
    g_object_get(w.get(), "ice-agent", &ice_bruto, nullptr);
    Objeto<GstWebRTCICE> ice(ice_bruto);
    GstWebRTCICEStream* stream = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(transporte.get()), "stream"))
        g_object_get(transporte.get(), "stream", &stream, nullptr);
    Objeto<GstWebRTCICEStream> fluxo(stream);
    std::string par = "desconhecido";
    if (ice && fluxo) {
        GstWebRTCICECandidateStats* local = nullptr;
        GstWebRTCICECandidateStats* remoto = nullptr;
        if (gst_webrtc_ice_get_selected_pair(ice.get(), fluxo.get(), &local, &remoto)) {
            par = descrever_candidato(local) + " <-> " + descrever_candidato(remoto);
            if (local)
                gst_webrtc_ice_candidate_stats_free(local);
            if (remoto)
                gst_webrtc_ice_candidate_stats_free(remoto);
        }
    }
    obs->ao_par(std::move(par));
}

std::expected<void, ErroWebrtc> ConexaoGst::adicionar_candidato(const IceCandidate& c) {
    Objeto<GstElement> webrtc;
    {
        std::lock_guard g(n_->m);
        if (n_->fechado)
            return std::unexpected(ErroWebrtc{"conexão fechada"});
        // An early candidate is refused, not queued: nothing is kept for when the offer arrives.
        if (!n_->descricao_remota)
            return std::unexpected(ErroWebrtc{"sem descrição remota para o candidato"});
        webrtc = referenciar(n_->webrtc);
    }
    // Brought to exactly one prefix: "a=candidate:X", "candidate:X" and "X" all become
    // "candidate:X". Empty text is passed on as it stands, as the end-of-candidates mark.
    std::string texto = c.candidate;
    if (!texto.empty())
        texto = "candidate:" + sem_prefixo_candidato(std::move(texto));
    // With one bundled transport every candidate belongs to the first media section.
    const guint linha = c.sdpMLineIndex.value_or(0);
    g_signal_emit_by_name(webrtc.get(), "add-ice-candidate", linha, texto.c_str());
    return {};
}

// There is no suspension point, so the calling thread is held until the pipeline has been stopped.
// A repeated call finds nothing left to close.
asio::awaitable<void> ConexaoGst::fechar() {
    n_->liberar();
    n_->ponte->limpar();
    co_return;
}

// --- TrilhaGst ---

std::expected<void, ErroWebrtc> TrilhaGst::escrever_amostra(const AmostraVideo& amostra) {
    // Held for the whole call, since the clock and its offset allow one writer at a time. The
    // Nucleo's lock is taken inside this one and released before the push, so closing does not
    // wait for appsrc.
    std::lock_guard g(m_);
    Objeto<GstElement> pipeline;
    Objeto<GstElement> appsrc;
    {
        std::lock_guard gn(n_->m);
        if (n_->fechado)
            return std::unexpected(ErroWebrtc{"conexão fechada"});
        pipeline = referenciar(n_->pipeline);
        appsrc = referenciar(n_->appsrc);
    }
    // An empty sample, or a frame that comes before the video is linked, pushes nothing and only
    // moves the clock. Data sent into the unlinked branch would stop appsrc with a not-linked
    // error.
    if (amostra.dados && !amostra.dados->empty() && n_->video_ligado) {
        GstClock* relogio = gst_element_get_clock(pipeline.get());
        if (!relogio)
            return std::unexpected(ErroWebrtc{"pipeline sem relógio"});
        const GstClockTime agora = gst_clock_get_time(relogio);
        gst_object_unref(relogio);
        const GstClockTime base = gst_element_get_base_time(pipeline.get());
        const auto corrente = static_cast<std::int64_t>(agora > base ? agora - base : 0);
        // Fixed at the first pushed frame, so later timestamps follow the summed durations and not
        // the jitter of arrival. With relogio_ at 40 ms and a running time of 1,000 ms the offset
        // is 960 ms and the frame gets 1,000 ms; after 40 ms more of durations the next one gets
        // 1,040 ms, whenever it arrives.
        if (!deslocamento_)
            deslocamento_ = corrente - static_cast<std::int64_t>(relogio_);
        const std::int64_t pts = static_cast<std::int64_t>(relogio_) + *deslocamento_;

        auto* dono = new std::shared_ptr<const std::vector<std::uint8_t>>(amostra.dados);
        // Wraps the shared bytes without copying them. `dono` keeps them alive until GStreamer
        // frees the buffer, which may be long after this call; the memory is read-only because
        // other holders may share the frame.
        GstBuffer* b = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>((*dono)->data()), (*dono)->size(),
            0, (*dono)->size(), dono, +[](gpointer p) {
                delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p);
            });
        GST_BUFFER_PTS(b) = GST_BUFFER_DTS(b) = GstClockTime(pts < 0 ? 0 : pts);
        // The push takes the buffer over even when it is refused, so it must not be released here.
        const GstFlowReturn f = gst_app_src_push_buffer(GST_APP_SRC(appsrc.get()), b);
        if (f != GST_FLOW_OK)
            return std::unexpected(
                ErroWebrtc{std::string("appsrc recusou o quadro: ") + gst_flow_get_name(f)});
    }
    // Not reached when a step above failed: a refused frame leaves the clock where it was.
    relogio_ += static_cast<GstClockTime>(amostra.duracao.count());
    return {};
}

// --- construction ---

asio::awaitable<ResultadoTransporte<PilhaConstruida>> construir_pilha(ConfigPilha config) {
    // Elements are checked in groups before the pipeline is created, each group under its own
    // context name, so the error shows which part of the stack is unavailable.
    if (!iniciar_gst())
        co_return falha_webrtc("register_default_codecs", ErroWebrtc{"GStreamer não iniciou"});
    if (auto r = exigir_elementos({"rtph264pay", "capssetter"}); !r)
        co_return falha_webrtc("register_default_codecs", std::move(r.error()));
    if (auto r = exigir_elementos({"rtpbin", "rtprtxsend"}); !r)
        co_return falha_webrtc("interceptors", std::move(r.error()));
    if (auto r =
            exigir_elementos({"webrtcbin", "nicesrc", "nicesink", "dtlsenc", "srtpenc", "sctpenc"});
        !r)
        co_return falha_webrtc("new_peer_connection", std::move(r.error()));

    auto servidores = traduzir_servidores(config.ice_servers);
    if (!servidores)
        co_return falha_webrtc("new_peer_connection", std::move(servidores.error()));

    auto n = std::make_shared<Nucleo>();
    n->pipeline = gst_pipeline_new(nullptr);
    if (n->pipeline)
        gst_object_ref_sink(n->pipeline);  // the Nucleo's own reference
    n->webrtc = criar_elemento("webrtcbin", nullptr);
    if (!n->pipeline || !n->webrtc) {
        if (n->webrtc)
            gst_object_unref(gst_object_ref_sink(n->webrtc));
        co_return falha_webrtc("new_peer_connection", ErroWebrtc{"webrtcbin não foi criado"});
    }
    gst_bin_add(GST_BIN(n->pipeline), n->webrtc);
    {
        // Installed before the pipeline starts, so that start-up messages are handled too and do
        // not pile up on a bus that nothing reads.
        Objeto<GstBus> barramento(gst_element_get_bus(n->pipeline));
        gst_bus_set_sync_handler(barramento.get(), ao_mensagem_barramento, nullptr, nullptr);
    }
    // max-bundle: the viewer rejects an answer under the default policy.
    g_object_set(n->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
                 "ice-transport-policy",
                 config.forcar_relay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                     : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    if (servidores->stun)
        g_object_set(n->webrtc, "stun-server", servidores->stun->c_str(), nullptr);
    for (const auto& turn : servidores->turn) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(n->webrtc, "add-turn-server", turn.c_str(), &ok);
        // One refused TURN server fails the whole construction. Returning drops the only reference
        // to the Nucleo, whose destructor stops and frees the pipeline.
        if (!ok)
            co_return falha_webrtc("new_peer_connection",
                                   ErroWebrtc{"servidor TURN recusado pela pilha"});
    }
    restringir_enderecos(n->webrtc, config.filtro);

    // Connected before the pipeline plays, so that no early signal is missed. The handlers reach
    // the observers only through the Ponte, which ConexaoGst::instalar fills later.
    conectar(n->webrtc, "on-ice-candidate", G_CALLBACK(ao_candidato_gst), n->ponte);
    conectar(n->webrtc, "notify::ice-gathering-state", G_CALLBACK(ao_notificar_coleta), n->ponte);
    conectar(n->webrtc, "notify::connection-state", G_CALLBACK(ao_notificar_estado), n->ponte);
    conectar(n->webrtc, "on-data-channel", G_CALLBACK(ao_canal_gst), n->ponte);
    if (config.rastrear_video)
        g_signal_connect(n->pipeline, "deep-element-added", G_CALLBACK(ao_elemento_profundo),
                         nullptr);
    n->retransmissao = std::make_shared<LimiteRetransmissao>();
    // Has to be connected before webrtcbin creates its rtprtxsend during negotiation; one added
    // earlier would get no probe and send outside the budget.
    g_signal_connect_data(
        n->pipeline, "deep-element-added", G_CALLBACK(ao_elemento_retransmissor),
        new std::shared_ptr<LimiteRetransmissao>(n->retransmissao),
        +[](gpointer d, GClosure*) {
            delete static_cast<std::shared_ptr<LimiteRetransmissao>*>(d);
        },
        GConnectFlags(0));

    // Only FAILURE counts as an error: a pipeline with live elements may well answer that the
    // change is asynchronous or without preroll.
    if (gst_element_set_state(n->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        co_return falha_webrtc("new_peer_connection",
                               ErroWebrtc{"o pipeline WebRTC não entrou em execução"});

    // The video track: appsrc ! rtph264pay ! capssetter, linked to webrtcbin by the answer.
    if (auto r = exigir_elementos({"appsrc"}); !r)
        co_return falha_webrtc("add_track", std::move(r.error()));
    n->appsrc = criar_elemento("appsrc", "video");
    n->pay = criar_elemento("rtph264pay", nullptr);
    n->ajuste = criar_elemento("capssetter", nullptr);
    if (!n->appsrc || !n->pay || !n->ajuste) {
        // These elements are not in the pipeline yet, so stopping it would not free them. Each
        // floating reference is sunk and dropped here, and the pointer cleared.
        for (GstElement** e : {&n->appsrc, &n->pay, &n->ajuste})
            if (*e)
                gst_object_unref(gst_object_ref_sink(std::exchange(*e, nullptr)));
        co_return falha_webrtc("add_track", ErroWebrtc{"elementos da trilha não foram criados"});
    }
    Caps caps_h264(gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au"));
    // With do-timestamp off, the times set in escrever_amostra are used as they are. The caps
    // promise one whole access unit per buffer, so each push must carry exactly that.
    g_object_set(n->appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE,
                 "caps", caps_h264.get(), nullptr);
    // Parameter sets before every key frame; no aggregation delay.
    gst_util_set_object_arg(G_OBJECT(n->pay), "aggregate-mode", "zero-latency");
    g_object_set(n->pay, "config-interval", -1, "mtu", 1200u, nullptr);
    // Joining without replacing merges the caps that ligar_video sets later into the payloader's
    // own: the named fields are overridden and the others kept.
    g_object_set(n->ajuste, "join", TRUE, "replace", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(n->pipeline), n->appsrc, n->pay, n->ajuste, nullptr);
    // The pipeline is already playing, so elements added now must be brought to its state; left in
    // NULL they would refuse data.
    if (!gst_element_link_many(n->appsrc, n->pay, n->ajuste, nullptr) ||
        !gst_element_sync_state_with_parent(n->appsrc) ||
        !gst_element_sync_state_with_parent(n->pay) ||
        !gst_element_sync_state_with_parent(n->ajuste))
        co_return falha_webrtc("add_track", ErroWebrtc{"a trilha de vídeo não foi montada"});
    if (config.rastrear_video)
        rastrear_pad(n->ajuste, "src", "webrtcbin");

    PilhaConstruida p;
    // Both handles share the Nucleo, so it lives until the last one goes. Closing the connection
    // still ends the track, whose writes then fail with "conexão fechada".
    p.conexao = std::make_shared<ConexaoGst>(n, config.executor);
    p.trilha = std::make_shared<TrilhaGst>(n);
    co_return p;
}

}  // namespace telvix::transport::gst

namespace telvix::transport {

asio::awaitable<ResultadoTransporte<PilhaConstruida>> construir_pilha_plataforma(
    ConfigPilha config) {
    co_return co_await gst::construir_pilha(std::move(config));
}

}  // namespace telvix::transport
