// The webrtcbin back end on its own: construction errors, the answer to a real viewer offer,
// and the track's clock. No peer is involved and no packet leaves the machine.
#include "linux/conexao_gst.hpp"

#include <telvix/core/runtime.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <sstream>

using namespace telvix;
using namespace telvix::transport;

namespace {

// The folder comes from the build as a string macro. If the file cannot be opened the result is an
// empty string, and the tests then fail on their own checks.
std::string oferta_chromium() {
    std::ifstream f(std::string(TELVIX_DADOS_TESTE) + "/oferta_chromium.sdp");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The parsed message is handed to the wrapper. In calls such as escolher_h264(analisar(x).get())
// the temporary lives until the end of the full expression, long enough for the callee to read it.
gst::Sdp analisar(const std::string& texto) {
    GstSDPMessage* m = nullptr;
    gst_sdp_message_new_from_text(texto.c_str(), &m);
    return gst::Sdp(m);
}

// Removes each line that contains the given text. getline cuts at the line feed, so the carriage
// return of a CRLF line stays in place and the line ending comes out unchanged.
std::string sem_linhas(std::string sdp, const std::string& trecho) {
    std::stringstream entrada(sdp), saida;
    std::string linha;
    while (std::getline(entrada, linha))
        if (linha.find(trecho) == std::string::npos)
            saida << linha << "\n";
    return saida.str();
}

class PilhaGst : public ::testing::Test {
  protected:
    // Runs the coroutine on the runtime and blocks the test thread until it ends; an exception
    // thrown inside comes out of get(). Calling it from a runtime thread could block the very
    // thread the coroutine needs.
    template <class T>
    T rodar(asio::awaitable<T> a) {
        return asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
    }
    Runtime rt{2, 1};
};

}  // namespace

TEST(EscolhaH264, PreferePerfilBaselineRestritoComModoDePacotes1) {
    const auto oferta = oferta_chromium();
    auto e = gst::escolher_h264(analisar(oferta).get());
    ASSERT_TRUE(e);
    // Payload number and extension id are taken from the offer itself, so these values follow the
    // data file and change with it.
    EXPECT_EQ(e->payload, 108);
    EXPECT_EQ(e->profile_level_id, "42e01f");
    EXPECT_EQ(e->extmap_twcc, 4);

    // Without the lines for 42e01f the choice falls back to the next acceptable profile, 42001f at
    // payload 102. With no H264 line left there is no choice at all.
    e = gst::escolher_h264(analisar(sem_linhas(oferta, "profile-level-id=42e01f")).get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->payload, 102);
    EXPECT_EQ(e->profile_level_id, "42001f");

    EXPECT_FALSE(gst::escolher_h264(analisar(sem_linhas(oferta, "H264")).get()));
}

TEST_F(PilhaGst, ServidoresIceInvalidosFalhamAoCriarAConexao) {
    // In order: a STUN URL without a host, TURN without a user name, TURN without a password, and
    // a good server followed by an unknown scheme. The last shows that one bad entry fails the
    // whole list.
    const std::vector<std::vector<ServidorIce>> casos{
        {ServidorIce{{"stun:"}, "", ""}},
        {ServidorIce{{"turn:turn.exemplo:3478"}, "", "senha"}},
        {ServidorIce{{"turn:turn.exemplo:3478"}, "usuario", ""}},
        {ServidorIce{{"stun:stun.exemplo"}, "", ""}, ServidorIce{{"xyz:abc"}, "u", "s"}},
    };
    for (const auto& servidores : casos) {
        ConfigPilha c;
        c.ice_servers = servidores;
        c.executor = rt.executor();
        auto r = rodar(construir_pilha_plataforma(std::move(c)));
        ASSERT_FALSE(r) << servidores[0].urls[0];
        EXPECT_EQ(r.error().contexto(), "new_peer_connection");
    }
}

TEST_F(PilhaGst, RespondeAOfertaDoViewerComUmaTrilhaH264SoDeEnvio) {
    ConfigTransporte cfg;
    cfg.pedido_keyframe = std::make_shared<std::atomic<bool>>(false);
    // relay only, without a TURN server: no candidate can be gathered, nothing is sent
    cfg.forcar_relay = true;
    cfg.ice_servers = {ServidorIce{{"stun:127.0.0.1:9"}, "", ""}};
    auto criada = rodar(criar_sessao_transporte(std::move(cfg)));
    ASSERT_TRUE(criada) << criada.error().exibicao();
    auto s = *criada;
    // No control channel exists at this point. No peer connects during the test, so the text sent
    // further down is refused too.
    EXPECT_FALSE(s->canal_controle->copiar());

    auto antes = rodar(
        s->add_ice_candidate(IceCandidate{"candidate:1 1 UDP 1 10.0.0.1 9 typ host", "0", 0}));
    ASSERT_FALSE(antes);
    EXPECT_EQ(antes.error().contexto(), "add_ice_candidate");

    // The answer must bundle both sections and use payload 108, the choice checked in EscolhaH264.
    // It must also offer "nack pli", which lets the viewer ask for key frames, and keep the
    // application section for data channels.
    auto resposta = rodar(s->accept_offer(oferta_chromium()));
    ASSERT_TRUE(resposta) << resposta.error().exibicao();
    const std::string& sdp = *resposta;
    EXPECT_NE(sdp.find("a=group:BUNDLE 0 1"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video 9 UDP/TLS/RTP/SAVPF 108"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:108 H264/90000"), std::string::npos);
    EXPECT_NE(sdp.find("a=sendonly"), std::string::npos);
    EXPECT_NE(sdp.find(" msid:telvix "), std::string::npos);
    EXPECT_NE(sdp.find("a=rtcp-fb:108 nack pli"), std::string::npos);
    EXPECT_NE(sdp.find("m=application"), std::string::npos);

    // The same candidate without its "candidate:" prefix is accepted as well, and so is an empty
    // text with absent fields.
    EXPECT_TRUE(rodar(s->add_ice_candidate(IceCandidate{"1 1 UDP 1 10.0.0.1 9 typ host", "0", 0})));
    EXPECT_TRUE(rodar(s->add_ice_candidate(IceCandidate{"", std::nullopt, std::nullopt})));
    EXPECT_FALSE(rodar(s->enviar_texto_controle("sem canal")));
    // before the connection is up, frames are dropped quietly
    auto quadro = std::make_shared<const Bytes>(Bytes{0, 0, 0, 1, 0x65, 0x88});
    EXPECT_TRUE(rodar(s->send_video(quadro, std::chrono::milliseconds(33))));

    // Closing turns the quiet dropping of frames into an error. It names the clock advance because
    // that is the first of the two writes.
    rodar(s->fechar());
    auto depois = rodar(s->send_video(quadro, std::chrono::milliseconds(33)));
    ASSERT_FALSE(depois);
    EXPECT_EQ(depois.error().contexto(), "write_sample (avanco do relogio)");
    // nullopt means that the queue has ended; a gathered candidate still waiting would have come
    // out here instead.
    EXPECT_TRUE(rodar(s->fila_ice_sessao.recv()) == std::nullopt);
}

// Weak references on GStreamer objects: each one clears when its object goes away.
class Sobreviventes {
  public:
    // GObject keeps the address of each weak reference, so they must be cleared before their
    // memory is freed.
    ~Sobreviventes() {
        for (auto& [nome, ref] : refs_)
            g_weak_ref_clear(ref.get());
    }
    void observar(std::string nome, gpointer objeto) {
        ASSERT_TRUE(objeto) << nome;
        // Allocated on the heap because a GWeakRef must not move once initialised, and the vector
        // moves its elements when it grows.
        auto ref = std::make_unique<GWeakRef>();
        g_weak_ref_init(ref.get(), objeto);
        refs_.emplace_back(std::move(nome), std::move(ref));
    }
    // Names (with reference counts) of the objects still alive.
    std::string vivos() const {
        std::string r;
        for (const auto& [nome, ref] : refs_) {
            // g_weak_ref_get returns a strong reference when the object is alive. That one is
            // subtracted from the count shown and released right after, so that looking does not
            // keep the object alive.
            if (GObject* o = G_OBJECT(g_weak_ref_get(ref.get()))) {
                r += nome + " (" + std::to_string(o->ref_count - 1) + " refs) ";
                g_object_unref(o);
            }
        }
        return r;
    }

  private:
    std::vector<std::pair<std::string, std::unique_ptr<GWeakRef>>> refs_;
};

TEST_F(PilhaGst, FecharLiberaCadaObjetoDoGStreamerQueASessaoCriou) {
    // Two rounds: an offer that gets its answer, and one without H264 that is refused. The refused
    // one must not leave half-built objects behind.
    for (const bool responder : {true, false}) {
        SCOPED_TRACE(responder ? "depois da resposta" : "resposta recusada");
        ConfigTransporte cfg;
        cfg.pedido_keyframe = std::make_shared<std::atomic<bool>>(false);
        cfg.forcar_relay = true;  // no server: nothing is gathered, nothing leaves the machine
        auto criada = rodar(criar_sessao_transporte(std::move(cfg)));
        ASSERT_TRUE(criada) << criada.error().exibicao();
        // Moved out, so that criada holds no second owner and s.reset() below really drops the
        // test's share.
        auto s = std::move(*criada);
        const auto oferta = responder ? oferta_chromium() : sem_linhas(oferta_chromium(), "H264");
        EXPECT_EQ(rodar(s->accept_offer(oferta)).has_value(), responder);
        auto quadro = std::make_shared<const Bytes>(Bytes{0, 0, 0, 1, 0x65, 0x88});
        EXPECT_TRUE(rodar(s->send_video(quadro, std::chrono::milliseconds(33))));

        Sobreviventes sobreviventes;
        {
            // The inner block ends before closing, so no reference taken by the test itself can
            // keep an object alive and spoil the result.
            auto* conexao = dynamic_cast<gst::ConexaoGst*>(s->conexao.get());
            ASSERT_TRUE(conexao);
            const gst::Nucleo& n = conexao->nucleo();
            sobreviventes.observar("pipeline", n.pipeline);
            sobreviventes.observar("webrtcbin", n.webrtc);
            sobreviventes.observar("appsrc", n.appsrc);
            sobreviventes.observar("rtph264pay", n.pay);
            sobreviventes.observar("capssetter", n.ajuste);
            GstWebRTCICE* ice = nullptr;
            // g_object_get adds a reference to the agent. dono_ice takes it over and releases it
            // at the end of the block; without that the agent would be listed as alive.
            g_object_get(n.webrtc, "ice-agent", &ice, nullptr);
            sobreviventes.observar("ice-agent", ice);
            gst::Objeto<GstWebRTCICE> dono_ice(ice);
            // Observed after an accepted offer only, because observar() asserts that the pointer
            // is not null.
            if (responder)
                sobreviventes.observar("transceptor", n.transceptor.get());
        }

        rodar(s->fechar());
        // Still holding the session record: closing alone released the stack.
        EXPECT_EQ(sobreviventes.vivos(), "");
        s.reset();
        EXPECT_EQ(sobreviventes.vivos(), "");
    }
}

TEST(TrilhaGst, CarimboDeCadaQuadroEhORelogioJaAdiantadoPelaSuaDuracao) {
    // No session is created here, so the test initialises GStreamer itself and builds by hand the
    // small pipeline the track writes into.
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    auto n = std::make_shared<gst::Nucleo>();
    n->pipeline = gst_pipeline_new(nullptr);
    n->appsrc = gst_element_factory_make("appsrc", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(n->appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
    // The sink must not wait for the pipeline clock: the buffers should pass as they come,
    // whatever their stamps.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(n->pipeline), n->appsrc, sink, nullptr);
    ASSERT_TRUE(gst_element_link(n->appsrc, sink));
    std::mutex m;
    std::vector<GstClockTime> pts;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // The probe runs on the streaming thread, hence the mutex around pts. The pair with the two
    // pointers is freed by the destroy callback when the probe goes away.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer dados) {
            auto* par = static_cast<std::pair<std::mutex*, std::vector<GstClockTime>*>*>(dados);
            std::lock_guard g(*par->first);
            par->second->push_back(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
            return GST_PAD_PROBE_OK;
        },
        new std::pair<std::mutex*, std::vector<GstClockTime>*>(&m, &pts),
        +[](gpointer p) {
            delete static_cast<std::pair<std::mutex*, std::vector<GstClockTime>*>*>(p);
        });
    gst_object_unref(pad);
    gst_element_set_state(n->pipeline, GST_STATE_PLAYING);
    // There is no connection here to come up, so the test turns the video on itself.
    n->video_ligado = true;

    gst::TrilhaGst trilha(n);
    auto quadro = std::make_shared<const Bytes>(Bytes{0, 0, 0, 1, 0x65});
    auto vazio = std::make_shared<const Bytes>();
    using std::chrono::milliseconds;
    // Writes the same two samples as send_video: the advance first, then the frame.
    auto par = [&](milliseconds d, std::shared_ptr<const Bytes> q) {
        auto a = montar_amostra_video(q, d);
        ASSERT_TRUE(trilha.escrever_amostra(a.avanco));
        ASSERT_TRUE(trilha.escrever_amostra(a.quadro));
    };
    // Counted from the start, the clock goes to 33 ms for A, stays at 33 for B, moves to 73 with
    // the empty frame and to 83 for C: 83 - 33 = 50 ms. Three buffers arrive for four calls.
    par(milliseconds(33), quadro);  // A
    par(milliseconds(0), quadro);   // B: same stamp as A
    par(milliseconds(40), vazio);   // no packet, the clock still moves
    par(milliseconds(10), quadro);  // C: 50 ms after B
    // The buffers arrive on another thread, so this polls for up to 200 x 5 ms, about one second,
    // and leaves as soon as all three are in.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard g(m);
            if (pts.size() == 3)
                break;
        }
        g_usleep(5000);
    }
    // Stops the streaming thread before pts is read for good and before the locals used by the
    // probe are destroyed.
    gst_element_set_state(n->pipeline, GST_STATE_NULL);
    std::lock_guard g(m);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[1], pts[0]);
    EXPECT_EQ(pts[2] - pts[1], 50 * GST_MSECOND);
}
