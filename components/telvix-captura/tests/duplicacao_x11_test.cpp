#include <telvix/captura/duplicacao.hpp>
#include <telvix/captura/monitor.hpp>

#include "apoio/quadro_real.hpp"
#include "apoio/xvfb_privado.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would otherwise clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

using namespace telvix::captura;
using namespace std::chrono_literals;

namespace {

// Draws on the private display with plain Xlib, as another program would.
class Pintor {
  public:
    Pintor() : d_(XOpenDisplay(nullptr)) {
        // A refused request fails the test instead of ending the process.
        XSetErrorHandler([](Display*, XErrorEvent* e) {
            ADD_FAILURE() << "erro X " << int(e->error_code) << " na requisição "
                          << int(e->request_code) << "." << int(e->minor_code);
            return 0;
        });
        int maior = 1, menor = 6;
        XRRQueryVersion(d_, &maior, &menor);
    }
    ~Pintor() {
        if (d_)
            XCloseDisplay(d_);
    }
    Display* d() { return d_; }

    // A borderless window filled with one colour (0xRRGGBB).
    Window janela(int x, int y, int w, int h, unsigned long cor) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = cor;
        Window j = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapWindow(d_, j);
        XSync(d_, False);
        return j;
    }
    void retangulo(Window j, int x, int y, int w, int h, unsigned long cor) {
        GC gc = XCreateGC(d_, j, 0, nullptr);
        XSetForeground(d_, gc, cor);
        XFillRectangle(d_, j, gc, x, y, w, h);
        XFreeGC(d_, gc);
        XSync(d_, False);
    }
    // Creates or replaces the named monitor (the server refuses a name in use, so an old one
    // is deleted first).
    void monitor(const char* nome, int x, int y, int w, int h) {
        const Atom atomo = XInternAtom(d_, nome, False);
        int n = 0;
        XRRMonitorInfo* lista = XRRGetMonitors(d_, DefaultRootWindow(d_), False, &n);
        for (int i = 0; i < n; ++i)
            if (lista[i].name == atomo)
                XRRDeleteMonitor(d_, DefaultRootWindow(d_), atomo);
        XRRFreeMonitors(lista);
        XRRMonitorInfo* m = XRRAllocateMonitor(d_, 0);
        m->name = atomo;
        m->x = x;
        m->y = y;
        m->width = w;
        m->height = h;
        m->mwidth = w / 4;
        m->mheight = h / 4;
        XRRSetMonitor(d_, DefaultRootWindow(d_), m);
        XFree(m);
        XSync(d_, False);
    }

  private:
    Display* d_;
};

// Blue, green and red of one pixel of a captured frame.
std::array<int, 3> pixel(const Quadro& q, std::uint32_t x, std::uint32_t y) {
    const auto b = q.textura.bytes();
    const std::size_t i = (std::size_t{y} * q.largura + x) * 4;
    return {b[i], b[i + 1], b[i + 2]};
}

// Whether one of the frame's changed areas holds pixel (x, y).
bool nas_areas(const Quadro& q, std::int32_t x, std::int32_t y) {
    return std::ranges::any_of(q.sujos, [&](const Retangulo& s) {
        return s.esquerda <= x && s.topo <= y && s.direita > x && s.base > y;
    });
}

// The first pixel that differs between two copies and lies outside the later copy's changed
// areas, as "(x, y)"; empty when there is none.
std::string pixel_fora_das_areas(const Quadro& antes, const Quadro& depois) {
    for (std::uint32_t y = 0; y < depois.altura; ++y)
        for (std::uint32_t x = 0; x < depois.largura; ++x)
            if (pixel(antes, x, y) != pixel(depois, x, y) &&
                !nas_areas(depois, std::int32_t(x), std::int32_t(y)))
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    return {};
}

class CapturaX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = XvfbPrivado::iniciar(1280, 720);
        if (!xvfb_)
            GTEST_SKIP() << "Xvfb indisponível";
    }
    std::optional<XvfbPrivado> xvfb_;
};

}  // namespace

TEST_F(CapturaX11, ListaMonitoresComIndicesGlobais) {
    auto lista = listar_monitores();
    ASSERT_TRUE(lista) << lista.error().texto();
    ASSERT_EQ(lista->size(), 1u);
    EXPECT_EQ((*lista)[0].indice, 0u);
    EXPECT_EQ((*lista)[0].retangulo, (Retangulo{0, 0, 1280, 720}));
    EXPECT_TRUE((*lista)[0].anexado);
    EXPECT_TRUE(localizar_saida(0).has_value());
    EXPECT_FALSE(localizar_saida(1).has_value());

    Pintor p;
    p.monitor("ESQ", 0, 0, 640, 720);
    p.monitor("DIR", 640, 0, 640, 720);
    lista = listar_monitores();
    ASSERT_TRUE(lista);
    ASSERT_EQ(lista->size(), 3u);
    for (std::size_t i = 0; i < lista->size(); ++i)
        EXPECT_EQ((*lista)[i].indice, i);
    bool viu_dir = false;
    for (const auto& m : *lista)
        if (m.nome == "DIR") {
            viu_dir = true;
            EXPECT_EQ(m.retangulo, (Retangulo{640, 0, 1280, 720}));
            EXPECT_EQ(m.rotacao, 0);
        }
    EXPECT_TRUE(viu_dir);
}

TEST_F(CapturaX11, IndiceInexistenteEhOutputNaoEncontrado) {
    auto d = abrir_duplicacao(1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().tipo, ErroCaptura::Tipo::OutputNaoEncontrado);
    EXPECT_EQ(d.error().texto(), "nenhum monitor no índice 1");
}

TEST_F(CapturaX11, QuadroIgualAoDesenhadoESoMudancasGeramQuadros) {
    Pintor p;
    Window fundo = p.janela(0, 0, 1280, 720, 0x102030);
    p.retangulo(fundo, 100, 50, 200, 100, 0xFF0000);

    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d) << d.error().texto();
    EXPECT_EQ((*d)->largura(), 1280u);
    EXPECT_EQ((*d)->altura(), 720u);
    auto q = proximo_quadro_real(**d);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->largura, 1280u);
    ASSERT_EQ(q->textura.bytes().size(), 1280u * 720 * 4);
    EXPECT_EQ(pixel(*q, 150, 100), (std::array<int, 3>{0x00, 0x00, 0xFF}));  // red, as B G R
    EXPECT_EQ(pixel(*q, 99, 100), (std::array<int, 3>{0x30, 0x20, 0x10}));
    EXPECT_EQ(pixel(*q, 300, 100), (std::array<int, 3>{0x30, 0x20, 0x10}));

    // A still screen gives no frame.
    for (int i = 0; i < 3; ++i) {
        auto r = (*d)->proximo_quadro(50ms);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r && std::holds_alternative<Quadro>(**r));
    }

    // A change is seen, with the changed area among the dirty rectangles.
    p.retangulo(fundo, 600, 400, 40, 30, 0x00FF00);
    q = proximo_quadro_real(**d);
    ASSERT_TRUE(q);
    EXPECT_EQ(pixel(*q, 610, 410), (std::array<int, 3>{0x00, 0xFF, 0x00}));
    bool cobre = false;
    for (const auto& s : q->sujos)
        cobre |= s.esquerda <= 600 && s.topo <= 400 && s.direita >= 640 && s.base >= 430;
    EXPECT_TRUE(cobre);
}

TEST_F(CapturaX11, MonitorDaDireitaCapturaSoASuaArea) {
    Pintor p;
    Window fundo = p.janela(0, 0, 1280, 720, 0x000000);
    p.retangulo(fundo, 700, 10, 20, 20, 0x0000FF);
    p.monitor("ESQ", 0, 0, 640, 720);
    p.monitor("DIR", 640, 0, 640, 720);
    auto lista = listar_monitores();
    ASSERT_TRUE(lista);
    std::uint64_t dir = 0;
    for (const auto& m : *lista)
        if (m.nome == "DIR")
            dir = m.indice;

    auto d = abrir_duplicacao(dir);
    ASSERT_TRUE(d) << d.error().texto();
    EXPECT_EQ((*d)->monitor().retangulo, (Retangulo{640, 0, 1280, 720}));
    auto q = proximo_quadro_real(**d);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->largura, 640u);
    EXPECT_EQ(pixel(*q, 65, 15), (std::array<int, 3>{0xFF, 0x00, 0x00}));  // blue at 700-640

    EXPECT_EQ(q->sequencia, 1u);

    // A change on the other monitor is not a frame of this one, nor a copy of it: the next
    // copy's areas still follow on from the last one's.
    p.retangulo(fundo, 10, 10, 50, 50, 0xFFFFFF);
    for (int i = 0; i < 3; ++i) {
        auto r = (*d)->proximo_quadro(50ms);
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r && std::holds_alternative<Quadro>(**r));
    }
    p.retangulo(fundo, 900, 400, 7, 3, 0x00FF00);
    auto seguinte = proximo_quadro_real(**d);
    ASSERT_TRUE(seguinte);
    EXPECT_EQ(seguinte->sequencia, 2u);
    EXPECT_EQ(seguinte->sujos, (std::vector<Retangulo>{{260, 400, 267, 403}}));
}

TEST_F(CapturaX11, MudancaDeTamanhoDoMonitorEhAnunciada) {
    Pintor p;
    p.monitor("DIR", 640, 0, 640, 720);
    auto lista = listar_monitores();
    ASSERT_TRUE(lista);
    std::uint64_t dir = 0;
    for (const auto& m : *lista)
        if (m.nome == "DIR")
            dir = m.indice;
    auto d = abrir_duplicacao(dir);
    ASSERT_TRUE(d);
    ASSERT_TRUE(proximo_quadro_real(**d));

    p.monitor("DIR", 640, 0, 320, 240);
    std::optional<Redimensionado> r;
    for (int i = 0; i < 20 && !r; ++i) {
        auto e = (*d)->proximo_quadro(100ms);
        ASSERT_TRUE(e) << e.error().texto();
        if (*e && std::holds_alternative<Redimensionado>(**e))
            r = std::get<Redimensionado>(**e);
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->largura, 320u);
    EXPECT_EQ(r->altura, 240u);
    auto q = proximo_quadro_real(**d);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->largura, 320u);
    EXPECT_EQ(q->textura.bytes().size(), 320u * 240 * 4);
}

TEST_F(CapturaX11, ServidorPerdidoNaoDerrubaOProcesso) {
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d);
    ASSERT_TRUE(proximo_quadro_real(**d));
    xvfb_->perder();
    // The loss is seen as a lost capture; reopening then fails with the connection's step.
    // (on a loaded machine the closed connection may take a while to be noticed)
    bool viu_erro = false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!viu_erro && std::chrono::steady_clock::now() < limite) {
        auto r = (*d)->proximo_quadro(20ms);
        if (!r) {
            viu_erro = true;
            EXPECT_EQ(r.error().tipo, ErroCaptura::Tipo::Sistema);
            EXPECT_EQ(r.error().contexto(), "CreateDXGIFactory1");
        }
    }
    EXPECT_TRUE(viu_erro);
}

TEST_F(CapturaX11, MudancaEhAvisadaUmaVezECopiadaSoQuandoPedida) {
    Pintor p;
    Window fundo = p.janela(0, 0, 1280, 720, 0x000000);
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d) << d.error().texto();
    ASSERT_TRUE(proximo_quadro_real(**d));

    // Two changes before anything is copied: one notice, and the wait that follows sees
    // nothing new.
    p.retangulo(fundo, 10, 10, 20, 20, 0xFF0000);
    bool avisada = false;
    for (int i = 0; i < 20 && !avisada; ++i) {
        auto e = (*d)->proximo_evento(100ms);
        ASSERT_TRUE(e) << e.error().texto();
        avisada = *e && std::holds_alternative<ImagemAlterada>(**e);
    }
    ASSERT_TRUE(avisada);
    p.retangulo(fundo, 500, 300, 20, 20, 0x00FF00);
    for (int i = 0; i < 3; ++i) {
        auto e = (*d)->proximo_evento(50ms);
        ASSERT_TRUE(e);
        EXPECT_FALSE(*e && std::holds_alternative<ImagemAlterada>(**e));
    }
    // The copy has both changes, and both areas among the changed ones.
    auto q = (*d)->capturar_quadro();
    ASSERT_TRUE(q && *q);
    EXPECT_EQ(pixel(**q, 15, 15), (std::array<int, 3>{0x00, 0x00, 0xFF}));
    EXPECT_EQ(pixel(**q, 505, 305), (std::array<int, 3>{0x00, 0xFF, 0x00}));
    EXPECT_TRUE(nas_areas(**q, 15, 15));
    EXPECT_TRUE(nas_areas(**q, 505, 305));
    // Copied: a still screen has nothing more to tell.
    for (int i = 0; i < 3; ++i) {
        auto e = (*d)->proximo_evento(50ms);
        ASSERT_TRUE(e);
        EXPECT_FALSE(*e && std::holds_alternative<ImagemAlterada>(**e));
    }
}

TEST_F(CapturaX11, QuadroGuardadoNaoMudaComAsCopiasSeguintes) {
    Pintor p;
    Window fundo = p.janela(0, 0, 1280, 720, 0x0000FF);
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d) << d.error().texto();
    auto azul = proximo_quadro_real(**d);
    ASSERT_TRUE(azul);
    ASSERT_EQ(pixel(*azul, 640, 360), (std::array<int, 3>{0xFF, 0x00, 0x00}));

    // Each later copy goes elsewhere while the earlier frames are held, and a released frame's
    // memory is used again.
    std::vector<Quadro> guardados;
    for (unsigned long cor : {0x00FF00ul, 0xFF0000ul, 0xFFFFFFul}) {
        p.retangulo(fundo, 0, 0, 1280, 720, cor);
        auto q = proximo_quadro_real(**d);
        ASSERT_TRUE(q);
        guardados.push_back(std::move(*q));
    }
    EXPECT_EQ(pixel(*azul, 640, 360), (std::array<int, 3>{0xFF, 0x00, 0x00}));
    EXPECT_EQ(pixel(guardados[0], 640, 360), (std::array<int, 3>{0x00, 0xFF, 0x00}));
    EXPECT_EQ(pixel(guardados[1], 640, 360), (std::array<int, 3>{0x00, 0x00, 0xFF}));
    EXPECT_EQ(pixel(guardados[2], 640, 360), (std::array<int, 3>{0xFF, 0xFF, 0xFF}));

    guardados.clear();
    azul.reset();
    p.retangulo(fundo, 0, 0, 1280, 720, 0x000000);
    auto preto = proximo_quadro_real(**d);
    ASSERT_TRUE(preto);
    EXPECT_EQ(pixel(*preto, 640, 360), (std::array<int, 3>{0x00, 0x00, 0x00}));
}

TEST_F(CapturaX11, PixelMudadoEntreDuasCopiasEstaNasAreasDaSegunda) {
    Pintor p;
    Window fundo = p.janela(0, 0, 1280, 720, 0x000000);
    auto d = abrir_duplicacao(0);
    ASSERT_TRUE(d) << d.error().texto();
    ASSERT_TRUE(proximo_quadro_real(**d));

    // Copies are taken one after another while this thread draws without pause, each square
    // next to the last one, so a square drawn while a copy is being taken is nowhere in the
    // areas reported before.
    std::atomic<bool> fim{false};
    std::string falha;
    int comparadas = 0;
    std::thread copias([&] {
        std::optional<Quadro> anterior;
        for (int i = 0; i < 200 && falha.empty(); ++i) {
            auto q = (*d)->capturar_quadro();
            if (!q) {
                falha = q.error().texto();
                break;
            }
            if (!*q)
                continue;
            Quadro atual = std::move(**q);
            if (anterior && atual.sequencia == anterior->sequencia + 1) {
                ++comparadas;
                falha = pixel_fora_das_areas(*anterior, atual);
            }
            anterior = std::move(atual);
        }
        fim = true;
    });
    GC gc = XCreateGC(p.d(), fundo, 0, nullptr);
    constexpr std::uint64_t kCelulas = 320 * 180;
    for (std::uint64_t k = 0; !fim; ++k) {
        const auto celula = k % kCelulas;
        XSetForeground(p.d(), gc, (k / kCelulas) % 2 ? 0xFF0000 : 0x00FF00);
        XFillRectangle(p.d(), fundo, gc, int(celula % 320) * 4, int(celula / 320) * 4, 4, 4);
        if (k % 64 == 0)
            XSync(p.d(), False);
    }
    copias.join();
    XFreeGC(p.d(), gc);
    EXPECT_EQ(falha, "") << "pixel mudado fora das áreas da cópia";
    if (falha.empty()) {
        EXPECT_GT(comparadas, 50);
    }
}
