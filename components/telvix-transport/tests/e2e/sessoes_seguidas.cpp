// Many transport sessions in a row in one process, each against a real viewer (a second
// webrtcbin in the same process), ended in every way a session ends. What the sessions
// opened must be gone afterwards: descriptors, threads and resident memory come back to
// what they were after a few warm-up sessions.
//
// Needs local addresses that the ICE filter admits, so it runs inside a network namespace of
// its own (tests/e2e/sessoes_transporte_e2e.sh). TELVIX_SESSOES sets the number of sessions.
#include "viewer_gst.hpp"

#include "../../../telvix-core/tests/apoio/recursos_processo.hpp"

#include <telvix/core/runtime.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace telvix;
using namespace telvix::transport;
using telvix::teste::dentro_da_folga;
using telvix::teste::descrever;
using telvix::teste::FolgaRecursos;
using telvix::teste::medir_recursos;
using telvix::teste::RecursosProcesso;
using namespace std::chrono_literals;

namespace {

using Texto = std::unique_ptr<gchar, decltype(&g_free)>;

// GStreamer's leaks tracer; present when GST_TRACERS=leaks was set before GStreamer started.
GstTracer* rastreador_vazamentos() {
    GstTracer* achado = nullptr;
    GList* ativos = gst_tracing_get_active_tracers();
    for (GList* l = ativos; l; l = l->next)
        if (!achado && std::string(G_OBJECT_TYPE_NAME(l->data)) == "GstLeaksTracer")
            achado = GST_TRACER(gst_object_ref(l->data));
    g_list_free_full(ativos, gst_object_unref);
    return achado;
}

// GStreamer objects created since tracking started and not destroyed since, by address,
// brought up to date from the tracer's checkpoints.
class ObjetosNovos {
  public:
    explicit ObjetosNovos(GstTracer* rastreador) : rastreador_(rastreador) {
        g_signal_emit_by_name(rastreador_, "activity-start-tracking");
    }
    ~ObjetosNovos() { g_signal_emit_by_name(rastreador_, "activity-stop-tracking"); }

    // The ones still alive, counted by type; empty when none.
    std::string vivos() {
        GstStructure* ponto = nullptr;
        g_signal_emit_by_name(rastreador_, "activity-get-checkpoint", &ponto);
        if (!ponto)
            return "sem ponto de controle";
        for (const auto& [endereco, tipo] : ler(ponto, "objects-created-list"))
            vivos_[endereco] = tipo;
        for (const auto& [endereco, tipo] : ler(ponto, "objects-removed-list"))
            vivos_.erase(endereco);
        gst_structure_free(ponto);
        std::map<std::string, int> tipos;
        for (const auto& [endereco, tipo] : vivos_)
            ++tipos[tipo];
        std::string r;
        for (const auto& [tipo, n] : tipos)
            r += std::to_string(n) + " " + tipo + "; ";
        return r;
    }

  private:
    static std::map<std::string, std::string> ler(const GstStructure* ponto, const char* campo) {
        std::map<std::string, std::string> r;  // address -> type
        const GValue* lista = gst_structure_get_value(ponto, campo);
        for (guint i = 0; lista && i < gst_value_list_get_size(lista); ++i) {
            const GstStructure* o = gst_value_get_structure(gst_value_list_get_value(lista, i));
            const char* tipo = o ? gst_structure_get_string(o, "type-name") : nullptr;
            const GValue* endereco = o ? gst_structure_get_value(o, "address") : nullptr;
            Texto texto(endereco ? gst_value_serialize(endereco) : nullptr, g_free);
            r[texto ? texto.get() : ""] = tipo ? tipo : "?";
        }
        return r;
    }

    GstTracer* rastreador_;
    std::map<std::string, std::string> vivos_;
};

// How a session ends.
enum class Fim {
    ViewerEncerra,  // the viewer closes its channels and leaves, then the host closes
    ViewerSome,     // the viewer vanishes without a word, then the host closes
    HostEncerra,    // the host closes while the viewer is still there
    RespostaFalha,  // the offer cannot be answered (no H.264): the start fails after set-up
    CriacaoFalha,   // the session cannot even be built
};
constexpr Fim ORDEM[] = {Fim::ViewerEncerra, Fim::ViewerSome, Fim::HostEncerra, Fim::RespostaFalha,
                         Fim::CriacaoFalha};

std::string sem_h264(const std::string& sdp) {
    std::stringstream entrada(sdp), saida;
    std::string linha;
    while (std::getline(entrada, linha))
        if (linha.find("H264") == std::string::npos && linha.find("a=fmtp:") == std::string::npos)
            saida << linha << "\n";
    return saida.str();
}

// Waits for `pronto` with a generous limit, doing `passo` meanwhile.
template <class Pronto, class Passo>
bool esperar(Pronto pronto, Passo passo, std::chrono::milliseconds limite = 30s) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() > fim)
            return false;
        passo();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class SessoesSeguidas : public ::testing::Test {
  protected:
    template <class T>
    T rodar(asio::awaitable<T> a) {
        return asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
    }

    void sessao(Fim fim) {
        SCOPED_TRACE(int(fim));
        ConfigTransporte cfg;
        cfg.pedido_keyframe = std::make_shared<std::atomic<bool>>(false);
        if (fim == Fim::CriacaoFalha)
            cfg.ice_servers = {ServidorIce{{"turn:10.77.0.1:3478"}, "", ""}};
        auto criada = rodar(criar_sessao_transporte(std::move(cfg)));
        if (fim == Fim::CriacaoFalha) {
            ASSERT_FALSE(criada);
            return;
        }
        ASSERT_TRUE(criada) << criada.error().exibicao();
        auto s = std::move(*criada);
        auto viewer = std::make_unique<transport::teste::ViewerGst>();

        std::string oferta = viewer->criar_oferta();
        ASSERT_FALSE(oferta.empty());
        if (fim == Fim::RespostaFalha) {
            EXPECT_FALSE(rodar(s->accept_offer(sem_h264(oferta))));
        } else {
            auto resposta = rodar(s->accept_offer(oferta));
            ASSERT_TRUE(resposta) << resposta.error().exibicao();
            ASSERT_TRUE(viewer->aplicar_resposta(*resposta));
            conversar(*s, *viewer);
        }

        if (fim == Fim::ViewerEncerra)
            viewer->fechar_canais();
        if (fim == Fim::ViewerEncerra || fim == Fim::ViewerSome)
            viewer.reset();
        rodar(s->fechar());
        viewer.reset();

        // Once closed, the stack has let go of every sender: each queue reports its end.
        auto terminaram = [&] {
            (void)s->fila_ice_sessao.try_recv();
            (void)s->fila_input_sessao.try_recv();
            (void)s->fila_estado_sessao.try_recv();
            (void)s->fila_controle_sessao.try_recv();
            (void)s->fila_arquivo_sessao.try_recv();
            return s->fila_ice_sessao.terminou() && s->fila_input_sessao.terminou() &&
                   s->fila_estado_sessao.terminou() && s->fila_controle_sessao.terminou() &&
                   s->fila_arquivo_sessao.terminou();
        };
        EXPECT_TRUE(esperar(terminaram, [] {})) << "filas abertas depois de fechar";
    }

    // Connects, exchanges control text both ways and delivers video to the viewer.
    void conversar(SessaoTransporte& s, transport::teste::ViewerGst& viewer) {
        bool conectado = false;
        std::vector<std::string> controle;
        auto trocar = [&] {
            for (const auto& c : viewer.tomar_candidatos())
                (void)rodar(
                    s.add_ice_candidate(IceCandidate{c.texto, "0", std::uint16_t(c.linha)}));
            while (auto c = s.fila_ice_sessao.try_recv())
                viewer.adicionar_candidato(c->sdpMLineIndex.value_or(0), c->candidate);
            while (auto e = s.fila_estado_sessao.try_recv())
                conectado = conectado || *e == EstadoConexaoTransporte::Conectado;
            while (auto t = s.fila_controle_sessao.try_recv())
                controle.push_back(*t);
        };
        ASSERT_TRUE(esperar([&] { return conectado; }, trocar)) << "sem conexão";
        const auto recebido = [&] {
            return std::find(controle.begin(), controle.end(), "ola") != controle.end();
        };
        ASSERT_TRUE(esperar(recebido, [&] {
            (void)viewer.enviar_controle("ola");
            trocar();
        })) << "o texto de controle do viewer não chegou";
        EXPECT_TRUE(rodar(s.enviar_texto_controle("{\"type\":\"ola\"}")));
        auto quadro = std::make_shared<const Bytes>(Bytes{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21});
        ASSERT_TRUE(esperar([&] { return viewer.pacotes_rtp() > 0; },
                            [&] { (void)rodar(s.send_video(quadro, 33ms)); }))
            << "o viewer não recebeu vídeo";
    }

    Runtime rt{2, 1};
};

TEST_F(SessoesSeguidas, DescritoresThreadsEMemoriaVoltamAoQueEramDepoisDoAquecimento) {
    const char* env = std::getenv("TELVIX_SESSOES");
    const int total = env ? std::atoi(env) : 30;
    constexpr int AQUECIMENTO = 5;
    // Every GStreamer object is tracked, so what outlives the sessions can be named.
    g_setenv("GST_TRACERS", "leaks", TRUE);
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    GstTracer* rastreador = rastreador_vazamentos();
    ASSERT_TRUE(rastreador);

    for (int i = 0; i < AQUECIMENTO; ++i) {
        ASSERT_NO_FATAL_FAILURE(sessao(ORDEM[i % std::size(ORDEM)]));
    }
    const RecursosProcesso antes = medir_recursos();
    ObjetosNovos novos(rastreador);
    for (int i = 0; i < total; ++i) {
        ASSERT_NO_FATAL_FAILURE(sessao(ORDEM[i % std::size(ORDEM)])) << "sessão " << i;
        (void)novos.vivos();  // keeps the tracer's own record of freed objects short
        if ((i + 1) % 10 == 0)
            std::printf("após %d sessões: %s\n", i + 1, descrever(medir_recursos()).c_str());
    }

    // A leak of one session's ICE agent is 6 sockets, 3 event descriptors, a thread and some
    // megabytes; the bounds leave room for idle pool threads and the allocator, not for that.
    constexpr FolgaRecursos FOLGA{4, 4, 24 * 1024};
    RecursosProcesso depois;
    esperar(
        [&] {
            depois = medir_recursos();
            return dentro_da_folga(antes, depois, FOLGA);
        },
        [] {}, 20s);
    std::printf("após o aquecimento: %s\napós %d sessões: %s\n", descrever(antes).c_str(), total,
                descrever(depois).c_str());
    EXPECT_LE(depois.descritores, antes.descritores + FOLGA.descritores);
    EXPECT_LE(depois.threads, antes.threads + FOLGA.threads);
    EXPECT_LE(depois.rss_kib, antes.rss_kib + FOLGA.rss_kib);

    // A DTLS connection may outlive its session by a pending retransmission timer.
    std::string sobreviventes;
    const auto inicio = std::chrono::steady_clock::now();
    esperar(
        [&] {
            sobreviventes = novos.vivos();
            return sobreviventes.empty();
        },
        [] { std::this_thread::sleep_for(250ms); }, 60s);
    std::printf("objetos liberados em %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - inicio)
                                           .count()));
    EXPECT_EQ(sobreviventes, "") << "objetos do GStreamer que sobreviveram às sessões";
    gst_object_unref(rastreador);
}

}  // namespace
