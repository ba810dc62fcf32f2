// The capture on a real headless mutter desktop with its portal, PipeWire and a person who
// answers the sharing dialog (run inside tests/wayland/sessao_wayland.sh, two monitors:
// 1280x720 and 800x600 beside it). The cases run in order: the refusal first, then one session
// the person accepted, kept for the rest; then the desktop ends that session from its side, and
// last a request is withdrawn by a newer one.
#include <telvix/captura/captura_gdi.hpp>
#include <telvix/captura/cursor.hpp>
#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/duplicacao.hpp>
#include <telvix/captura/monitor.hpp>

#include "fonte_pipewire.hpp"
#include "janela_wayland.hpp"
#include "linux/backends.hpp"
#include "linux/fluxo_pipewire.hpp"
#include "pessoa_mutter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace telvix::captura {
namespace {

using namespace std::chrono_literals;

teste::PessoaMutter& pessoa() {
    static auto p = teste::PessoaMutter::abrir();
    if (!p)
        std::abort();
    return *p;
}

// A native window in one colour over the first monitor, for as long as the object lives.
class JanelaColorida {
  public:
    explicit JanelaColorida(const char* cor, const std::vector<std::string>& marcas = {})
        : j_(teste::JanelaWayland::abrir(cor, marcas)) {}
    bool pronta() const { return j_ && j_->pronta(); }

  private:
    std::unique_ptr<teste::JanelaWayland> j_;
};

std::uint32_t pixel(const Quadro& q, std::uint32_t x, std::uint32_t y) {
    const auto* p = q.textura.bytes().data() + (std::size_t{y} * q.largura + x) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Whether the picture shows `cor` at the centre and at the four corners (a window that is
// still fading or growing in shows it at the centre first).
bool cobre(const Quadro& q, std::uint32_t cor) {
    const std::uint32_t x1 = q.largura - 1, y1 = q.altura - 1;
    for (auto [x, y] :
         {std::pair{0u, 0u}, {x1, 0u}, {q.largura / 2, q.altura / 2}, {0u, y1}, {x1, y1}})
        if (pixel(q, x, y) != cor)
            return false;
    return true;
}

// The next picture of the capture, within `prazo`.
std::optional<Quadro> proximo_quadro(DuplicacaoDxgi& d, std::chrono::milliseconds prazo = 5s) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim) {
        auto e = d.proximo_quadro(100ms);
        if (!e)
            return std::nullopt;
        if (*e)
            if (auto* q = std::get_if<Quadro>(&**e))
                return std::move(*q);
    }
    return std::nullopt;
}

// The pictures until one covers `cor`: that one, else the last one seen, within `prazo` (a
// window that has just been started may take a while to show on a busy machine).
std::optional<Quadro> esperar_cor(DuplicacaoDxgi& d, std::uint32_t cor,
                                  std::vector<Quadro>* guardados = nullptr,
                                  std::chrono::seconds prazo = 30s) {
    std::optional<Quadro> q;
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim && !(q && cobre(*q, cor)))
        if (auto novo = proximo_quadro(d, 200ms)) {
            if (guardados && q)
                guardados->push_back(std::move(*q));
            q = std::move(novo);
        }
    return q;
}

TEST(DuplicacaoWayland, APessoaRecusaODialogoEACapturaTerminaComOMotivo) {
    auto pedido = std::async(std::launch::async, [] { return listar_monitores(); });
    ASSERT_TRUE(pessoa().responder_dialogo(false));
    auto r = pedido.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, ErroCaptura::Tipo::AccessDenied);
    EXPECT_EQ(r.error().texto(),
              "acesso negado à captura da tela: a pessoa recusou ou fechou o pedido de "
              "compartilhamento da tela do desktop");
    // The fallback copy does not ask again: it reports the same refusal at once.
    auto gdi = abrir_captura_gdi(std::nullopt);
    ASSERT_FALSE(gdi.has_value());
    EXPECT_EQ(gdi.error(), r.error());
}

TEST(DuplicacaoWayland, OsMonitoresCompartilhadosFormamALista) {
    auto pedido = std::async(std::launch::async, [] { return listar_monitores(); });
    ASSERT_TRUE(pessoa().responder_dialogo(true));
    auto r = pedido.get();
    ASSERT_TRUE(r.has_value()) << r.error().texto();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].retangulo, (Retangulo{0, 0, 1280, 720}));
    EXPECT_EQ((*r)[1].retangulo, (Retangulo{1280, 0, 2080, 600}));
    EXPECT_EQ((*r)[0].indice, 0u);
    EXPECT_EQ((*r)[1].indice, 1u);
    EXPECT_FALSE(ultima_falha_desktop_remoto().has_value());
    // The session stays: a second look asks nobody. The rest of the cases use it, kept open here
    // for as long as they run (a session nobody uses is closed after a while).
    static auto mantida = desktop_remoto();
    ASSERT_TRUE(mantida.has_value());
    auto de_novo = listar_monitores();
    ASSERT_TRUE(de_novo.has_value());
    EXPECT_EQ(*de_novo, *r);
}

TEST(DuplicacaoWayland, UmaJanelaNativaChegaNaImagemNoSeuLugar) {
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    EXPECT_EQ((*d)->largura(), 1280u);
    EXPECT_EQ((*d)->altura(), 720u);
    auto primeiro = proximo_quadro(**d);
    ASSERT_TRUE(primeiro);
    // The first copy covers the whole monitor.
    ASSERT_EQ(primeiro->sujos.size(), 1u);
    EXPECT_EQ(primeiro->sujos[0], (Retangulo{0, 0, 1280, 720}));

    JanelaColorida janela("#20c040");
    ASSERT_TRUE(janela.pronta());
    auto q = esperar_cor(**d, 0x20c040);
    ASSERT_TRUE(q);
    for (auto [x, y] : {std::pair{0u, 0u}, {1279u, 0u}, {640u, 360u}, {0u, 719u}, {1279u, 719u}})
        EXPECT_EQ(pixel(*q, x, y), 0x20c040u) << x << "," << y;
    // A still screen, once settled, sends nothing more, and never the same picture again (the
    // encoder would spend a frame's turn on it while a real change waits).
    {
        const auto b = q->textura.bytes();
        std::vector<std::uint8_t> anterior(b.begin(), b.end());
        int novos = 0;
        while (auto outro = proximo_quadro(**d, 2s)) {
            const auto o = outro->textura.bytes();
            EXPECT_FALSE(std::equal(o.begin(), o.end(), anterior.begin(), anterior.end()))
                << "a mesma imagem de novo, cópia " << outro->sequencia;
            anterior.assign(o.begin(), o.end());
            ASSERT_LT(++novos, 10) << "a tela parada não para de mandar imagens";
        }
    }
    // What the person at the machine sees is what was captured.
    auto foto = pessoa().olhar();
    ASSERT_TRUE(foto);
    EXPECT_EQ(foto->pixel(640, 360), 0x20c040u);
    // A held picture stays intact while the desktop goes on drawing into its other buffers.
    const std::uint32_t antes = pixel(*q, 100, 100);
    {
        JanelaColorida outra("#3050e0");
        ASSERT_TRUE(outra.pronta());
        auto azul = esperar_cor(**d, 0x3050e0);
        ASSERT_TRUE(azul);
        EXPECT_EQ(pixel(*azul, 100, 100), 0x3050e0u);
    }
    EXPECT_EQ(pixel(*q, 100, 100), antes);
}

// A still window that then changes in only a small part of some rows, first near the right
// edge and then near the left one: each change is a new picture, which the capture sends
// (telling it from the same picture sent again leaves no part of a row out).
TEST(DuplicacaoWayland, UmaMudancaEmParteDasLinhasEUmaImagemNova) {
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    JanelaColorida janela("#406080", {"3000,1248,300,16,16,#ffffff", "6000,16,400,16,16,#000000"});
    ASSERT_TRUE(janela.pronta());
    // Every picture looked at, from the first that shows the window: the right mark must come
    // in a picture of its own, before the left one.
    auto q = esperar_cor(**d, 0x406080, nullptr, 15s);
    ASSERT_TRUE(q);
    bool direita = false, esquerda = false, juntas = false;
    const auto fim = std::chrono::steady_clock::now() + 20s;
    while (q && !esquerda) {
        const bool d1 = pixel(*q, 1255, 307) == 0xffffff, e1 = pixel(*q, 23, 407) == 0x000000;
        if (d1 && !direita)
            juntas = e1;
        direita = direita || d1;
        esquerda = e1;
        if (!esquerda) {
            q.reset();
            while (!q && std::chrono::steady_clock::now() < fim)
                q = proximo_quadro(**d, 200ms);
        }
    }
    EXPECT_TRUE(direita) << "a marca da direita não chegou";
    EXPECT_FALSE(juntas) << "a marca da direita só chegou com a mudança seguinte";
    ASSERT_TRUE(esquerda) << "a marca da esquerda não chegou";
    EXPECT_EQ(pixel(*q, 1247, 307), 0x406080u);
    EXPECT_EQ(pixel(*q, 640, 360), 0x406080u);
}

// Pictures the program keeps for a while (an encoder behind, a slow network) never leave the
// desktop without buffers to paint into: the last change still arrives, and so does the one after.
TEST(DuplicacaoWayland, QuadrosGuardadosNaoParamODesktop) {
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    std::vector<Quadro> guardados;
    for (const char* cor : {"#c03020", "#e0d040"}) {
        JanelaColorida janela(cor);
        ASSERT_TRUE(janela.pronta());
        const auto alvo = static_cast<std::uint32_t>(std::stoul(cor + 1, nullptr, 16));
        auto q = esperar_cor(**d, alvo, &guardados);
        const bool chegou = q && cobre(*q, alvo);
        if (!chegou) {
            auto foto = pessoa().olhar();
            ADD_FAILURE() << cor << " não chegou depois de " << guardados.size()
                          << " quadros guardados; o último mostra " << std::hex
                          << (q ? pixel(*q, 0, 0) : 0) << " num canto e "
                          << (q ? pixel(*q, 640, 360) : 0) << " no meio; a tela mostra "
                          << (foto ? foto->pixel(640, 360) : 0) << " no meio";
        }
        if (q)
            guardados.push_back(std::move(*q));
    }
    EXPECT_GE(guardados.size(), 2u);
}

TEST(DuplicacaoWayland, OSegundoMonitorECapturadoComOSeuTamanho) {
    auto d = abrir_duplicacao(1);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    EXPECT_EQ((*d)->monitor().retangulo, (Retangulo{1280, 0, 2080, 600}));
    auto q = proximo_quadro(**d);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->largura, 800u);
    EXPECT_EQ(q->altura, 600u);
    EXPECT_EQ(abrir_duplicacao(2).error().tipo, ErroCaptura::Tipo::OutputNaoEncontrado);
}

// What the capture says of the pointer until it stands at x and its shape came, within `prazo`.
struct Ponteiro {
    std::optional<PosicaoCursor> posicao;
    bool forma = false;
};
Ponteiro ler_ponteiro(DuplicacaoDxgi& d, std::int32_t x, std::chrono::seconds prazo = 20s) {
    Ponteiro p;
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim && !(p.posicao && p.posicao->x == x && p.forma)) {
        auto e = d.proximo_evento(100ms);
        if (!e) {
            ADD_FAILURE() << e.error().texto();
            break;
        }
        if (!*e)
            continue;
        if (auto* q = std::get_if<PosicaoCursor>(&**e))
            p.posicao = *q;
        if (auto* f = std::get_if<FormaCursor>(&**e))
            p.forma = f->largura > 0 && f->dados_forma.size() == std::size_t{f->pitch} * f->altura;
        if (std::holds_alternative<ImagemAlterada>(**e))
            (void)d.capturar_quadro();
    }
    return p;
}

TEST(DuplicacaoWayland, OPonteiroChegaComPosicaoEForma) {
    {
        auto d = abrir_duplicacao(0);
        ASSERT_TRUE(d.has_value()) << d.error().texto();
        ASSERT_TRUE(proximo_quadro(**d, 20s));  // the stream runs before the pointer moves
        bool forma = false;
        {
            // The desktop may report a window's pointer shape before the window has drawn
            // it, and sends nothing more until the shape changes: the pointer goes into a
            // window and stays when the window goes, so that its shape changes to the
            // desktop's own.
            JanelaColorida janela("#808080");
            ASSERT_TRUE(janela.pronta());
            pessoa().mover(320, 233);
            forma = ler_ponteiro(**d, 320, 2s).forma;
        }
        pessoa().mover(321, 234);
        auto p = ler_ponteiro(**d, 321);
        ASSERT_TRUE(p.posicao);
        EXPECT_EQ(p.posicao->x, 321);
        EXPECT_EQ(p.posicao->y, 234);
        EXPECT_TRUE(p.forma || forma);
        // The cursor task reads the same place.
        LeitorCursor leitor;
        auto lido = leitor.ler();
        ASSERT_TRUE(lido);
        EXPECT_EQ(lido->x, 321);
        EXPECT_EQ(lido->y, 234);
    }
    // A new capture of the monitor (the agent coming back to it) gets the pointer's shape
    // although the pointer neither moves nor changes: the desktop sends a shape only when it
    // changes.
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    auto p = ler_ponteiro(**d, 321, 10s);
    EXPECT_TRUE(p.forma);
}

// The desktop's side of a capture, for a stream of the test's own.
class DesktopDoTeste final : public DesktopRemoto {
  public:
    explicit DesktopDoTeste(FluxoMonitor f) : fluxos_{f} {}
    const std::vector<FluxoMonitor>& fluxos() const override { return fluxos_; }
    bool ativo() const override { return true; }
    int abrir_remoto_midia() override { return teste::FontePipewire::conectar(); }
    bool aceita_entrada() const override { return false; }
    bool ponteiro_absoluto(std::uint32_t, double, double) override { return false; }
    bool botao(std::int32_t, bool) override { return false; }
    bool roda(std::uint32_t, std::int32_t) override { return false; }
    bool tecla(std::int32_t, bool) override { return false; }
    void lembrar_forma_cursor(const FormaCursor&) override {}
    std::optional<FormaCursor> forma_cursor() const override { return std::nullopt; }
    void marcar_encerrado() override {}

  private:
    std::vector<FluxoMonitor> fluxos_;
};

// A monitor given a new size (a resolution, a rotation) while nothing moves on it: the desktop
// sends the first picture of the new size, and the same one again at most, never anything new.
// The capture reports the size and then sends that picture, although it was taken before the
// capture had even heard of the size (as a consumer busy with the previous change takes it).
// A stream of the test's own plays that desktop: mutter ends its screen cast on such a change.
TEST(DuplicacaoWayland, UmNovoTamanhoComATelaParadaChegaNoNovoTamanho) {
    auto fonte = teste::FontePipewire::abrir(1280, 720, 0x336699);
    ASSERT_TRUE(fonte);
    const FluxoMonitor monitor{fonte->no(), {0, 0, 1280, 720}};
    auto fluxo = wayland::FluxoPipewire::abrir(teste::FontePipewire::conectar(), monitor.no);
    ASSERT_TRUE(fluxo.has_value()) << fluxo.error().texto();
    auto d = wayland::duplicacao_do_fluxo(std::make_shared<DesktopDoTeste>(monitor), monitor, 0,
                                          std::move(*fluxo));
    std::optional<Quadro> primeiro;
    for (int i = 0; i < 100 && !primeiro; ++i) {
        fonte->enviar();
        primeiro = proximo_quadro(*d, 100ms);
    }
    ASSERT_TRUE(primeiro) << "a imagem da fonte não chegou";
    EXPECT_EQ(primeiro->largura, 1280u);
    EXPECT_EQ(pixel(*primeiro, 640, 360), 0x336699u);
    while (proximo_quadro(*d, 1s)) {
    }

    fonte->redimensionar(720, 1280);
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3; ++i) {  // the same picture, sent again as a desktop may
        fonte->enviar();
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(300ms);
    auto tomado = d->capturar_quadro();
    ASSERT_TRUE(tomado.has_value()) << tomado.error().texto();
    if (*tomado)
        ADD_FAILURE() << "uma imagem de " << (*tomado)->largura << "x" << (*tomado)->altura
                      << " antes do aviso do novo tamanho";
    std::optional<Redimensionado> novo_tamanho;
    std::optional<Quadro> q;
    const auto fim = std::chrono::steady_clock::now() + 5s;
    while (!q && std::chrono::steady_clock::now() < fim) {
        auto e = d->proximo_quadro(100ms);
        ASSERT_TRUE(e.has_value()) << e.error().texto();
        if (!*e)
            continue;
        if (auto* r = std::get_if<Redimensionado>(&**e))
            novo_tamanho = *r;
        if (auto* quadro = std::get_if<Quadro>(&**e)) {
            EXPECT_TRUE(novo_tamanho) << "uma imagem antes do aviso do novo tamanho";
            q = std::move(*quadro);
        }
    }
    ASSERT_TRUE(novo_tamanho) << "o novo tamanho não foi avisado";
    EXPECT_EQ(novo_tamanho->largura, 720u);
    EXPECT_EQ(novo_tamanho->altura, 1280u);
    ASSERT_TRUE(q) << "nenhuma imagem no novo tamanho";
    EXPECT_EQ(q->largura, 720u);
    EXPECT_EQ(q->altura, 1280u);
    EXPECT_EQ(pixel(*q, 719, 1279), 0x336699u);
    EXPECT_EQ(d->monitor().retangulo, (Retangulo{0, 0, 720, 1280}));
}

// The desktop ends the share from its side (as GNOME's "Stop sharing" does: its portal's own
// session closed): the capture ends with that reason, soon, and is never reopened silently.
TEST(DuplicacaoWayland, ODesktopEncerraOCompartilhamentoEACapturaTerminaComOMotivo) {
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    ASSERT_TRUE(proximo_quadro(**d, 20s));
    const int rc = std::system(
        "caminho=$(gdbus introspect --session --dest org.freedesktop.impl.portal.desktop.gnome "
        "--object-path /org/freedesktop/portal/desktop/session --recurse | "
        "sed -n 's|^ *node \\(/org/freedesktop/portal/desktop/session/[^ ]*/[^ ]*\\) {$|\\1|p' "
        "| head -n1) && [ -n \"$caminho\" ] && gdbus call --session --dest "
        "org.freedesktop.impl.portal.desktop.gnome --object-path \"$caminho\" --method "
        "org.freedesktop.impl.portal.Session.Close >/dev/null");
    ASSERT_EQ(rc, 0);
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<ErroCaptura> erro;
    while (!erro && std::chrono::steady_clock::now() - t0 < 10s) {
        auto e = (*d)->proximo_evento(100ms);
        if (!e)
            erro = e.error();
        else if (*e && std::holds_alternative<ImagemAlterada>(**e))
            (void)(*d)->capturar_quadro();
    }
    ASSERT_TRUE(erro);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(erro->causa, ErroCaptura::Causa::CompartilhamentoEncerrado);
    EXPECT_EQ(erro->texto(),
              "acesso negado à captura da tela: o desktop encerrou o compartilhamento da tela");
}

// A new support request never waits behind an older one whose dialog nobody answered: the old
// request is withdrawn at once, and the person answers the new one's own dialog.
TEST(DuplicacaoWayland, UmPedidoNovoRetiraOAntigoEMostraOSeuDialogo) {
    std::promise<void> perguntou;
    PedidoDesktopRemoto antigo;
    antigo.ao_perguntar = [&](bool p) {
        if (p)
            perguntou.set_value();
    };
    auto primeiro = std::async(std::launch::async, [&] { return desktop_remoto(antigo); });
    ASSERT_EQ(perguntou.get_future().wait_for(30s), std::future_status::ready);
    const auto t0 = std::chrono::steady_clock::now();
    auto segundo =
        std::async(std::launch::async, [] { return desktop_remoto(PedidoDesktopRemoto{}); });
    auto r1 = primeiro.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    ASSERT_FALSE(r1.has_value());
    EXPECT_EQ(r1.error().causa, ErroCaptura::Causa::DialogoSemResposta);
    ASSERT_TRUE(pessoa().responder_dialogo(false));
    auto r2 = segundo.get();
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error().causa, ErroCaptura::Causa::RecusadoNoDesktop);
}

}  // namespace
}  // namespace telvix::captura
