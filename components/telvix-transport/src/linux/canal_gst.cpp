/*
 * Adapts one webrtcbin data channel to the CanalDados interface. Outgoing text and bytes are
 * checked here, sent through a strong reference taken just for the call, and refused once the
 * channel is gone. Incoming messages arrive through two GLib signals that feed one Receptor
 * holding the current handler. The signal closures own that Receptor, so the wrapper may be
 * dropped while messages keep flowing.
 */
#include "canal_gst.hpp"

#include <cstring>

namespace telvix::transport::gst {

// The handler is shared, not copied, per message: a copy would copy what it holds (queue
// senders) on the stack's thread at every message.
struct CanalGst::Receptor {
    std::mutex m;
    std::shared_ptr<AoMensagem> f;

    void entregar(std::span<const std::uint8_t> dados, bool texto) {
        std::shared_ptr<AoMensagem> atual;
        {
            std::lock_guard g(m);
            // Only the pointer is copied under the lock. The handler runs unlocked, so it may
            // itself install another one, and the old one lives until its call returns.
            atual = f;
        }
        if (atual && *atual)
            (*atual)(dados, texto);
    }
};

namespace {

void ao_texto(GstWebRTCDataChannel*, gchar* texto, gpointer dados) {
    auto* r = static_cast<std::shared_ptr<CanalGst::Receptor>*>(dados);
    // A null text is delivered as an empty message.
    const auto n = texto ? std::strlen(texto) : 0;
    (*r)->entregar({reinterpret_cast<const std::uint8_t*>(texto), n}, true);
}

void ao_binario(GstWebRTCDataChannel*, GBytes* bytes, gpointer dados) {
    auto* r = static_cast<std::shared_ptr<CanalGst::Receptor>*>(dados);
    gsize n = 0;
    const void* p = bytes ? g_bytes_get_data(bytes, &n) : nullptr;
    (*r)->entregar({static_cast<const std::uint8_t*>(p), p ? n : 0}, false);
}

// GLib runs this when a signal's closure is destroyed; the reference dropped here is one of those
// that keep the Receptor alive.
void soltar_receptor(gpointer dados, GClosure*) {
    delete static_cast<std::shared_ptr<CanalGst::Receptor>*>(dados);
}

std::expected<void, ErroWebrtc> dentro_do_limite(std::size_t n) {
    // The limit is inclusive: 65,536 bytes pass, 65,537 are refused.
    if (n > LIMITE_MENSAGEM_PILHA)
        return std::unexpected(ErroWebrtc{"mensagem de " + std::to_string(n) +
                                          " bytes acima do limite de 65536 do canal"});
    return {};
}

}  // namespace

CanalGst::CanalGst(GstWebRTCDataChannel* canal) {
    g_weak_ref_init(&canal_, canal);
}

// The message handlers stay connected as long as the channel lives inside the stack, whether
// or not anyone still holds this wrapper.
CanalGst::~CanalGst() {
    g_weak_ref_clear(&canal_);
}

// g_weak_ref_get gives a strong reference or null in one step, so a channel found here cannot be
// finalised while the caller uses it.
Objeto<GstWebRTCDataChannel> CanalGst::canal() const {
    return Objeto<GstWebRTCDataChannel>(
        static_cast<GstWebRTCDataChannel*>(g_weak_ref_get(&canal_)));
}

std::string CanalGst::rotulo() const {
    auto c = canal();
    if (!c)
        return {};
    gchar* r = nullptr;
    g_object_get(c.get(), "label", &r, nullptr);
    return texto_de(Texto(r).get());
}

EstadoCanal CanalGst::estado() const {
    auto c = canal();
    if (!c)
        return EstadoCanal::Fechado;
    GstWebRTCDataChannelState s{};
    g_object_get(c.get(), "ready-state", &s, nullptr);
    switch (s) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
            return EstadoCanal::Aberto;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
            return EstadoCanal::Fechando;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
            return EstadoCanal::Fechado;
        // States other than the three above, such as connecting, read as not yet open.
        default:
            return EstadoCanal::Conectando;
    }
}

std::expected<void, ErroWebrtc> CanalGst::enviar_texto(std::string_view texto) {
    if (auto r = dentro_do_limite(texto.size()); !r)
        return r;
    // The stack takes C strings: an embedded NUL would cut the message short.
    if (texto.find('\0') != std::string_view::npos)
        return std::unexpected(ErroWebrtc{"texto com caractere nulo"});
    auto c = canal();
    if (!c)
        return std::unexpected(ErroWebrtc{"canal fechado"});
    // A string_view need not end in NUL, which the C call requires.
    std::string copia(texto);
    GError* e = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(c.get(), copia.c_str(), &e)) {
        Erro erro(e);
        return std::unexpected(ErroWebrtc{erro ? texto_de(erro->message) : "envio recusado"});
    }
    return {};
}

std::expected<void, ErroWebrtc> CanalGst::enviar_binario(std::span<const std::uint8_t> dados) {
    if (auto r = dentro_do_limite(dados.size()); !r)
        return r;
    auto c = canal();
    if (!c)
        return std::unexpected(ErroWebrtc{"canal fechado"});
    GBytes* b = g_bytes_new(dados.data(), dados.size());
    GError* e = nullptr;
    const bool ok = gst_webrtc_data_channel_send_data_full(c.get(), b, &e);
    // The send does not take over our reference, so it is dropped on success and failure alike.
    g_bytes_unref(b);
    if (!ok) {
        Erro erro(e);
        return std::unexpected(ErroWebrtc{erro ? texto_de(erro->message) : "envio recusado"});
    }
    return {};
}

// The first call connects both signals; later ones swap the handler inside the live Receptor, so a
// message is not delivered twice. Once receptor_ has expired with id_texto_ set, the call does
// nothing.
void CanalGst::ao_mensagem(AoMensagem f) {
    auto novo = std::make_shared<AoMensagem>(std::move(f));
    if (auto r = receptor_.lock()) {
        std::lock_guard g(r->m);
        r->f = std::move(novo);
        return;
    }
    if (id_texto_)
        return;  // the channel is gone, and its handlers with it
    auto c = canal();
    if (!c)
        return;
    auto r = std::make_shared<Receptor>();
    r->f = std::move(novo);
    // Each signal gets its own reference while the member stays weak, so the wrapper does not
    // prolong the handler's life.
    id_texto_ =
        g_signal_connect_data(c.get(), "on-message-string", G_CALLBACK(ao_texto),
                              new std::shared_ptr<Receptor>(r), soltar_receptor, GConnectFlags(0));
    id_dados_ =
        g_signal_connect_data(c.get(), "on-message-data", G_CALLBACK(ao_binario),
                              new std::shared_ptr<Receptor>(r), soltar_receptor, GConnectFlags(0));
    receptor_ = r;
}

}  // namespace telvix::transport::gst
