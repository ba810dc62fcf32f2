#include "pessoa_mutter.hpp"

#include "fonte_pipewire.hpp"

#include "linux/fluxo_pipewire.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace telvix::teste {

namespace {

// TELVIX_TESTE_FOTO=path: what the person saw, as a PPM picture, when something went wrong.
void guardar_foto(const Foto& f) {
    const char* d = std::getenv("TELVIX_TESTE_FOTO");
    if (!d)
        return;
    FILE* a = std::fopen(d, "wb");
    if (!a)
        return;
    std::fprintf(a, "P6\n%u %u\n255\n", f.largura, f.altura);
    for (std::uint32_t y = 0; y < f.altura; ++y)
        for (std::uint32_t x = 0; x < f.largura; ++x) {
            const auto p = f.pixel(x, y);
            std::fputc(p >> 16 & 0xff, a), std::fputc(p >> 8 & 0xff, a), std::fputc(p & 0xff, a);
        }
    std::fclose(a);
}

constexpr const char* kRd = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSc = "org.gnome.Mutter.ScreenCast";
constexpr std::int32_t kBotaoEsquerdo = 0x110;
constexpr std::int32_t kCtrl = 29;

GVariant* chamar(GDBusConnection* c, const char* dest, const std::string& caminho,
                 const char* iface, const char* metodo, GVariant* params) {
    return g_dbus_connection_call_sync(c, dest, caminho.c_str(), iface, metodo, params, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

std::string caminho_de(GVariant* v) {
    if (!v)
        return {};
    const gchar* s = nullptr;
    g_variant_get(v, "(&o)", &s);
    std::string r = s ? s : "";
    g_variant_unref(v);
    return r;
}

bool azul_botao(std::uint32_t p) {  // the suggested-action blue
    const int r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
    return b > 200 && g > 110 && g < 160 && r < 90;
}

// A patch of the suggested-action blue: its bounding box, rows and columns [x0, x1] [y0, y1].
struct Mancha {
    std::uint32_t x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
};

// The patches of the suggested-action blue, each one connected (a button with its label).
std::vector<Mancha> manchas_azuis(const Foto& f) {
    std::vector<std::uint8_t> visto(std::size_t{f.largura} * f.altura, 0);
    std::vector<Mancha> r;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pilha;
    for (std::uint32_t y = 0; y < f.altura; ++y)
        for (std::uint32_t x = 0; x < f.largura; ++x) {
            if (visto[std::size_t{y} * f.largura + x] || !azul_botao(f.pixel(x, y)))
                continue;
            Mancha m;
            pilha.push_back({x, y});
            visto[std::size_t{y} * f.largura + x] = 1;
            while (!pilha.empty()) {
                const auto [px, py] = pilha.back();
                pilha.pop_back();
                m.x0 = std::min(m.x0, px), m.y0 = std::min(m.y0, py);
                m.x1 = std::max(m.x1, px), m.y1 = std::max(m.y1, py);
                const std::pair<std::int64_t, std::int64_t> vizinhos[] = {
                    {px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (auto [vx, vy] : vizinhos) {
                    if (vx < 0 || vy < 0 || vx >= f.largura || vy >= f.altura)
                        continue;
                    auto& v = visto[static_cast<std::size_t>(vy) * f.largura + vx];
                    if (v || !azul_botao(f.pixel(static_cast<std::uint32_t>(vx),
                                                 static_cast<std::uint32_t>(vy))))
                        continue;
                    v = 1;
                    pilha.push_back(
                        {static_cast<std::uint32_t>(vx), static_cast<std::uint32_t>(vy)});
                }
            }
            r.push_back(m);
        }
    return r;
}

bool claro(std::uint32_t p) {  // the light grey of a header bar, equal in all three colours
    const int r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
    return r == g && g == b && r > 200;
}

// The dialog's buttons along the row `y` that crosses both near their top (above their labels):
// from the Share button leftwards, the header bar (one light grey, at least 60 pixels), then
// the Cancel button (another uniform colour, at least 30 pixels). The middle column of Cancel,
// or nothing when the row does not read so (a blue patch of some other window).
std::optional<std::uint32_t> cancelar_do_cabecalho(const Foto& f, const Mancha& share,
                                                   std::uint32_t y) {
    std::uint32_t x = share.x0;
    for (int borda = 0; x > 0 && borda < 4 && !claro(f.pixel(x - 1, y)); ++borda)
        --x;  // the button's rounded, blended edge
    if (x == 0 || !claro(f.pixel(x - 1, y)))
        return std::nullopt;
    const std::uint32_t barra = f.pixel(x - 1, y);
    std::uint32_t largura = 0;
    while (x > 0 && f.pixel(x - 1, y) == barra)
        --x, ++largura;
    if (largura < 60)
        return std::nullopt;
    for (int borda = 0; x > 0 && borda < 4 && f.pixel(x - 1, y) != f.pixel(x - 2, y); ++borda)
        --x;
    if (x < 2)
        return std::nullopt;
    const std::uint32_t botao = f.pixel(x - 1, y);
    const std::uint32_t fim = x;
    while (x > 0 && f.pixel(x - 1, y) == botao)
        --x;
    if (fim - x < 30)
        return std::nullopt;
    return (x + fim) / 2;
}

struct Faixa {
    std::uint32_t ini, fim;  // rows [ini, fim)
    std::uint32_t cor;
};

// Runs of one colour down column x, at least `minimo` rows long.
std::vector<Faixa> faixas(const Foto& f, std::uint32_t x, std::uint32_t de, std::uint32_t ate,
                          std::uint32_t minimo) {
    std::vector<Faixa> r;
    std::uint32_t ini = de;
    for (std::uint32_t y = de + 1; y <= ate; ++y) {
        if (y == ate || f.pixel(x, y) != f.pixel(x, ini)) {
            if (y - ini >= minimo)
                r.push_back({ini, y, f.pixel(x, ini)});
            ini = y;
        }
    }
    return r;
}

}  // namespace

struct PessoaMutter::Interno {
    GDBusConnection* c = nullptr;
    std::string rd, sc, stream;
    std::unique_ptr<captura::wayland::FluxoPipewire> fluxo;
    std::shared_ptr<captura::PoolTexturas> pool = captura::PoolTexturas::criar(2);
    std::optional<Foto> ultima;
    std::uint64_t fotos = 0;  // pictures taken so far
    std::optional<std::pair<std::int32_t, std::int32_t>> posicao;
    std::uint32_t escala = 1;

    ~Interno() {
        fluxo.reset();
        if (c && !rd.empty()) {
            GVariant* v =
                chamar(c, kRd, rd, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr);
            if (v)
                g_variant_unref(v);
        }
        if (c)
            g_object_unref(c);
    }

    void ler_novidades(std::chrono::milliseconds espera) {
        auto n = fluxo->esperar(espera);
        const auto chegada = std::chrono::system_clock::now();
        if (n.posicao)
            posicao = std::pair{n.posicao->x, n.posicao->y};
        if (n.imagem) {
            if (auto img = fluxo->tomar(pool)) {
                Foto f;
                f.largura = img->largura;
                f.altura = img->altura;
                auto b = img->textura.bytes();
                f.bgrx.assign(b.begin(), b.end());
                f.chegada = chegada;
                ultima = std::move(f);
                ++fotos;
            }
        }
    }
};

PessoaMutter::PessoaMutter(std::unique_ptr<Interno> i) : i_(std::move(i)) {}
PessoaMutter::~PessoaMutter() = default;

std::unique_ptr<PessoaMutter> PessoaMutter::abrir(const std::string& conector) {
    auto i = std::make_unique<Interno>();
    i->c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!i->c)
        return nullptr;
    i->rd = caminho_de(
        chamar(i->c, kRd, "/org/gnome/Mutter/RemoteDesktop", kRd, "CreateSession", nullptr));
    if (i->rd.empty())
        return nullptr;
    GVariant* id =
        chamar(i->c, kRd, i->rd, "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"));
    if (!id)
        return nullptr;
    GVariant* dentro = nullptr;
    g_variant_get(id, "(v)", &dentro);
    const std::string sessao_id = g_variant_get_string(dentro, nullptr);
    g_variant_unref(dentro);
    g_variant_unref(id);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(sessao_id.c_str()));
    i->sc = caminho_de(chamar(i->c, kSc, "/org/gnome/Mutter/ScreenCast", kSc, "CreateSession",
                              g_variant_new("(a{sv})", &b)));
    if (i->sc.empty())
        return nullptr;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "cursor-mode", g_variant_new_uint32(2));  // metadata
    i->stream =
        caminho_de(chamar(i->c, kSc, i->sc, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                          g_variant_new("(sa{sv})", conector.c_str(), &b)));
    if (i->stream.empty())
        return nullptr;

    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    std::uint32_t no = 0;
    const guint sub = g_dbus_connection_signal_subscribe(
        i->c, kSc, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", i->stream.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
           gpointer d) { g_variant_get(p, "(u)", static_cast<std::uint32_t*>(d)); },
        &no, nullptr);
    GVariant* iniciado =
        chamar(i->c, kRd, i->rd, "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr);
    if (iniciado)
        g_variant_unref(iniciado);
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (no == 0 && iniciado && std::chrono::steady_clock::now() < prazo)
        g_main_context_iteration(ctx, FALSE) ||
            (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true);
    g_dbus_connection_signal_unsubscribe(i->c, sub);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    if (no == 0)
        return nullptr;
    const int fd = FontePipewire::conectar();
    if (fd < 0)
        return nullptr;
    auto fluxo = captura::wayland::FluxoPipewire::abrir(fd, no);
    if (!fluxo)
        return nullptr;
    i->fluxo = std::move(*fluxo);
    auto p = std::unique_ptr<PessoaMutter>(new PessoaMutter(std::move(i)));
    // The first picture of the screen.
    for (int t = 0; t < 50 && !p->i_->ultima; ++t)
        p->i_->ler_novidades(std::chrono::milliseconds(100));
    return p;
}

std::optional<Foto> PessoaMutter::olhar(std::chrono::milliseconds espera) {
    // A fresh picture: mutter paints nothing new for a consumer that missed its first one.
    i_->fluxo->pedir_quadro();
    const auto prazo = std::chrono::steady_clock::now() + espera;
    while (std::chrono::steady_clock::now() < prazo)
        i_->ler_novidades(std::chrono::milliseconds(20));
    return i_->ultima;
}

std::optional<Foto> PessoaMutter::proxima(std::chrono::milliseconds espera) {
    const auto antes = i_->fotos;
    const auto prazo = std::chrono::steady_clock::now() + espera;
    while (i_->fotos == antes && std::chrono::steady_clock::now() < prazo)
        i_->ler_novidades(std::chrono::milliseconds(20));
    if (i_->fotos == antes)
        return std::nullopt;
    return i_->ultima;
}

std::optional<std::pair<std::int32_t, std::int32_t>> PessoaMutter::ponteiro() {
    i_->ler_novidades(std::chrono::milliseconds(200));
    return i_->posicao;
}

void PessoaMutter::mover(double x, double y) {
    GVariant* v =
        chamar(i_->c, kRd, i_->rd, "org.gnome.Mutter.RemoteDesktop.Session",
               "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", i_->stream.c_str(), x, y));
    if (v)
        g_variant_unref(v);
}

void PessoaMutter::clicar(double x, double y) {
    // Onto the spot first, as a hand would: the toolkit wants to see the pointer arrive.
    mover(x - 3, y - 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mover(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (bool desce : {true, false}) {
        GVariant* v = chamar(i_->c, kRd, i_->rd, "org.gnome.Mutter.RemoteDesktop.Session",
                             "NotifyPointerButton", g_variant_new("(ib)", kBotaoEsquerdo, desce));
        if (v)
            g_variant_unref(v);
    }
}

void PessoaMutter::segurar_tecla(std::int32_t evdev, bool desce) {
    GVariant* v = chamar(i_->c, kRd, i_->rd, "org.gnome.Mutter.RemoteDesktop.Session",
                         "NotifyKeyboardKeycode",
                         g_variant_new("(ub)", static_cast<std::uint32_t>(evdev), desce));
    if (v)
        g_variant_unref(v);
}

void PessoaMutter::tecla(std::int32_t evdev) {
    for (bool desce : {true, false}) {
        GVariant* v = chamar(i_->c, kRd, i_->rd, "org.gnome.Mutter.RemoteDesktop.Session",
                             "NotifyKeyboardKeycode",
                             g_variant_new("(ub)", static_cast<std::uint32_t>(evdev), desce));
        if (v)
            g_variant_unref(v);
    }
}

namespace {

// The dialog's Share button on the screen, and the middle column of its Cancel button.
struct BotoesDialogo {
    Mancha compartilhar;
    std::uint32_t x_cancelar = 0;
};

// The dialog's Share button: a patch of the suggested-action blue with the dialog's header bar
// and Cancel button to its left (other windows behind the dialog may show that blue too).
std::optional<BotoesDialogo> botoes_dialogo(const Foto& f) {
    for (const auto& m : manchas_azuis(f)) {
        if (m.x1 - m.x0 <= 20 || m.y1 - m.y0 <= 10)
            continue;
        if (auto c = cancelar_do_cabecalho(f, m, m.y0 + 3))
            return BotoesDialogo{m, *c};
    }
    return std::nullopt;
}

}  // namespace

bool PessoaMutter::ve_dialogo(std::chrono::seconds prazo) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim)
        if (auto f = olhar(); f && botoes_dialogo(*f))
            return true;
    return false;
}

PessoaMutter& pessoa_do_desktop() {
    static auto p = PessoaMutter::abrir();
    if (!p)
        std::abort();
    return *p;
}

bool PessoaMutter::responder_dialogo(bool aceitar, bool com_entrada, std::chrono::seconds prazo,
                                     bool todos_os_monitores) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    std::uint32_t x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
    std::optional<std::uint32_t> x_cancelar;
    std::optional<Foto> f;
    while (std::chrono::steady_clock::now() < fim) {
        f = olhar();
        if (!f)
            continue;
        if (auto b = botoes_dialogo(*f)) {
            x0 = b->compartilhar.x0, y0 = b->compartilhar.y0;
            x1 = b->compartilhar.x1, y1 = b->compartilhar.y1;
            x_cancelar = b->x_cancelar;
            break;
        }
    }
    if (!x_cancelar) {
        if (f)
            guardar_foto(*f);
        std::fprintf(stderr, "pessoa: nenhum diálogo de compartilhamento na tela\n");
        return false;
    }
    // Looked at long enough for the dialog to have settled.
    f = olhar(std::chrono::milliseconds(500));
    if (!aceitar) {
        clicar(*x_cancelar, (y0 + y1) / 2.0);
        return true;
    }
    // The dialog's measures grow with the monitor's scale.
    const std::uint32_t k = i_->escala;
    const std::uint32_t baixo = std::min(f->altura, y1 + 400 * k);
    // The remote-interaction switch sits at the right of its row, under the Share button: the
    // grey track of a switch that is off, the first one down (further down may be other windows).
    const std::uint32_t x_chave = x1 - 48 * k;
    std::optional<Faixa> chave;
    for (const auto& fx : faixas(*f, x_chave, y1 + 1, baixo, 15 * k))
        if (fx.cor == 0xe1e1e1) {
            chave = fx;
            break;
        }
    // The monitor rows: uniform light runs down the dialog's middle, above the switch's row.
    const std::uint32_t meio = (x0 + x1) / 2 - (x1 - x0) * 3;
    const std::uint32_t x_linhas = std::min(meio, f->largura - 1);
    if (aceitar && chave && todos_os_monitores) {
        for (const auto& fx : faixas(*f, x_linhas, y1 + 40 * k, chave->ini - 20 * k, 30 * k))
            if (fx.cor == 0xffffff) {  // a row not chosen yet: Ctrl+click adds it
                segurar_tecla(kCtrl, true);
                clicar(x_linhas, (fx.ini + fx.fim) / 2.0);
                segurar_tecla(kCtrl, false);
            }
    }
    if (com_entrada && chave) {
        clicar(x_chave, (chave->ini + chave->fim) / 2.0);
        olhar(std::chrono::milliseconds(300));
    }
    clicar((x0 + x1) / 2.0, (y0 + y1) / 2.0);
    return true;
}

}  // namespace telvix::teste

namespace telvix::teste {
void PessoaMutter::definir_escala(std::uint32_t escala) {
    i_->escala = std::max(1u, escala);
}
}  // namespace telvix::teste
