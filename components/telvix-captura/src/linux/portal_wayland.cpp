// The desktop portal's RemoteDesktop session with a ScreenCast in it, over D-Bus (GIO). The
// hand-shake (CreateSession, SelectDevices, SelectSources, Start) runs on the caller's thread
// on a private main context, each step waiting for its Request's Response signal; a small
// thread of the session's own then watches for the desktop closing the session and sends the
// input, one call at a time in the order made (see chamadas_em_ordem.hpp).
#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/janela_dialogo.hpp>

#include "chamadas_em_ordem.hpp"
#include "tamanho_fluxo.hpp"

#include <telvix/core/log.hpp>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace telvix::captura {

namespace {

constexpr std::string_view kAlvo = "telvix_captura";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kCaminho = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint32_t kMonitor = 1;                 // source type
constexpr std::uint32_t kTeclado = 1, kPonteiro = 2;  // device types
constexpr std::uint32_t kCursorMetadado = 4;  // cursor mode: position and shape beside the image
constexpr std::uint32_t kPersistirAteRevogar = 2;
// How long the session stays open after its last holder went: a capture reopened for another
// monitor, or the list read just before the capture starts, must not ask the person again.
constexpr auto kRetencao = std::chrono::seconds(15);
// How long a closing session waits for its last input (the releases of what was held) to be
// taken by the desktop.
constexpr auto kEsperaUltimaEntrada = std::chrono::seconds(2);

bool desktop_kde() {
    const char* d = std::getenv("XDG_CURRENT_DESKTOP");
    for (std::string_view resto = d ? d : ""; !resto.empty();) {
        const auto fim = resto.find(':');
        if (resto.substr(0, fim) == "KDE")
            return true;
        resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
    }
    return false;
}

// The wheel steps one click of a wheel takes on this desktop. KDE Plasma 5's portal hands a
// step on as one unit of scrolling, where programs take ten units for a click: there a click
// goes as ten steps. Elsewhere (GNOME, later Plasma) a step is a click.
std::int32_t passos_por_clique() {
    const char* v = std::getenv("KDE_SESSION_VERSION");
    return desktop_kde() && (!v || std::atoi(v) <= 5) ? 10 : 1;
}

struct LiberarErro {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErroG = std::unique_ptr<GError, LiberarErro>;
struct LiberarVariante {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VarianteG = std::unique_ptr<GVariant, LiberarVariante>;
struct LiberarObjeto {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ConexaoG = std::unique_ptr<GDBusConnection, LiberarObjeto>;

using Causa = ErroCaptura::Causa;

ErroCaptura recusa(std::string motivo, Causa causa = Causa::Captura) {
    return ErroCaptura::access_denied(std::move(motivo), causa);
}

// What a desktop without the portal needs, in words for the log and the reports.
constexpr std::string_view kSemPortal =
    "o desktop não oferece o compartilhamento de tela pelo portal (xdg-desktop-portal com "
    "ScreenCast); instale xdg-desktop-portal e o portal do seu desktop "
    "(xdg-desktop-portal-gnome no GNOME, xdg-desktop-portal-kde no KDE Plasma)";

// Who may give a hand-shake up: the one who asked, or a newer request that withdraws it.
struct Desistencia {
    std::stop_token pedido, registro;
    bool pedida() const { return pedido.stop_requested() || registro.stop_requested(); }
};

std::string texto_de(const GError* e) {
    return e && e->message ? e->message : "erro desconhecido";
}

// Where the desktop's permission to share the screen again without asking is kept.
std::filesystem::path arquivo_token() {
    std::filesystem::path base;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d)
        base = d;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = std::filesystem::path(h) / ".local/share";
    else
        return {};
    return base / "telvix" / "desktop-remoto.token";
}

std::string ler_token() {
    const auto p = arquivo_token();
    if (p.empty())
        return {};
    std::ifstream f(p);
    std::string t;
    std::getline(f, t);
    // A token is an opaque word the portal made; anything else in the file is ignored.
    for (char c : t)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'))
            return {};
    return t.size() <= 256 ? t : std::string();
}

void gravar_token(const std::string& t) {
    const auto p = arquivo_token();
    if (p.empty())
        return;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    const auto tmp = p.string() + ".novo";
    {
        std::ofstream f(tmp, std::ios::trunc);
        f << t << '\n';
        if (!f)
            return;
    }
    std::filesystem::permissions(
        tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    std::filesystem::rename(tmp, p, ec);
}

// A private main context made the thread's default for as long as it lives, so the signals
// subscribed meanwhile are dispatched only by this thread's own iterations.
class ContextoPrivado {
  public:
    ContextoPrivado() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
    ~ContextoPrivado() {
        g_main_context_pop_thread_default(ctx_);
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_unref(ctx_);
    }
    GMainContext* get() const { return ctx_; }

  private:
    GMainContext* ctx_;
};

// One portal request: its Response is subscribed before the call, then awaited.
struct Resposta {
    bool chegou = false;
    std::uint32_t codigo = 2;
    VarianteG resultados;
};

void ao_responder(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* params, gpointer dados) {
    auto* r = static_cast<Resposta*>(dados);
    if (r->chegou)
        return;
    GVariant* res = nullptr;
    guint32 codigo = 2;
    g_variant_get(params, "(u@a{sv})", &codigo, &res);
    r->codigo = codigo;
    r->resultados.reset(res);
    r->chegou = true;
}

}  // namespace

namespace wayland {

class SessaoPortal final : public DesktopRemoto {
  public:
    ~SessaoPortal() override {
        {
            std::lock_guard g(m_);
            encerrando_ = true;
        }
        if (entrada_em_ordem_ && !entrada_em_ordem_->esvaziar(kEsperaUltimaEntrada)) {
            log::warn(kAlvo, "o desktop não confirmou a última entrada antes do fim da sessão");
            entrada_em_ordem_->abandonar();
        }
        if (laco_)
            g_main_loop_quit(laco_);
        if (observador_.joinable())
            observador_.join();
        entrada_em_ordem_.reset();
        if (conexao_ && !sessao_.empty() && ativo_.load())
            fechar_no_desktop();
        if (laco_)
            g_main_loop_unref(laco_);
        log::info(kAlvo, "sessão do desktop remoto encerrada");
    }

    static ResultadoCaptura<std::shared_ptr<SessaoPortal>> abrir(const PedidoDesktopRemoto& pedido,
                                                                 std::stop_token retirada);

    const std::vector<FluxoMonitor>& fluxos() const override { return fluxos_; }
    bool ativo() const override { return ativo_.load(); }
    bool aceita_entrada() const override { return entrada_; }
    std::shared_ptr<DesktopRemoto> sucessora() const override {
        std::lock_guard g(m_);
        return sucessora_;
    }
    // The person allowed control through `nova`: input follows it from now on. `fechar`: this
    // session's picture cannot go on beside it (other monitors), so it is closed at the desktop
    // and its capture starts again on `nova`.
    void passar_a(std::shared_ptr<DesktopRemoto> nova, bool fechar);

    void lembrar_forma_cursor(const FormaCursor& forma) override {
        std::lock_guard g(m_);
        forma_ = forma;
    }
    std::optional<FormaCursor> forma_cursor() const override {
        std::lock_guard g(m_);
        return forma_;
    }

    void marcar_encerrado() override {
        if (ativo_.exchange(false))
            log::warn(kAlvo,
                      "o fluxo de vídeo do desktop acabou: sessão de compartilhamento encerrada");
    }

    int abrir_remoto_midia() override {
        GUnixFDList* saida = nullptr;
        GError* e = nullptr;
        VarianteG r(g_dbus_connection_call_with_unix_fd_list_sync(
            conexao_.get(), kPortal, kCaminho, kScreenCast, "OpenPipeWireRemote",
            g_variant_new("(oa{sv})", sessao_.c_str(), nullptr), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &saida, nullptr, &e));
        ErroG erro(e);
        if (!r || !saida) {
            log::warn(kAlvo, "OpenPipeWireRemote falhou", {log::exibir("erro", texto_de(e))});
            if (saida)
                g_object_unref(saida);
            return -1;
        }
        gint32 indice = -1;
        g_variant_get(r.get(), "(h)", &indice);
        const int fd = g_unix_fd_list_get(saida, indice, nullptr);
        g_object_unref(saida);
        return fd;
    }

    bool ponteiro_absoluto(std::uint32_t no, double x, double y) override {
        const auto e = escalas_.find(no);
        const double escala = e != escalas_.end() && e->second > 0 ? e->second : 1.0;
        // KDE's portal takes the point in the desktop's units.
        if (kde_ || escala == 1.0)
            return enviar(
                "NotifyPointerMotionAbsolute",
                g_variant_new("(oa{sv}udd)", sessao_.c_str(), nullptr, no, x / escala, y / escala),
                true);
        // mutter takes it in the stream's pixels, but the portal refuses a point past the
        // monitor's size in the desktop's units (half its pixels at scale 2): a point further
        // on is reached from the last one allowed by a move relative to it, in those units.
        const auto f = std::find_if(fluxos_.begin(), fluxos_.end(),
                                    [no](const FluxoMonitor& m) { return m.no == no; });
        if (f == fluxos_.end())
            return false;
        const double lx = std::floor(double(f->retangulo.largura()) / escala) - 1;
        const double ly = std::floor(double(f->retangulo.altura()) / escala) - 1;
        const double ax = std::min(x, lx), ay = std::min(y, ly);
        if (!enviar("NotifyPointerMotionAbsolute",
                    g_variant_new("(oa{sv}udd)", sessao_.c_str(), nullptr, no, ax, ay), true))
            return false;
        if (ax == x && ay == y)
            return true;
        return enviar("NotifyPointerMotion", g_variant_new("(oa{sv}dd)", sessao_.c_str(), nullptr,
                                                           (x - ax) / escala, (y - ay) / escala));
    }
    bool botao(std::int32_t codigo, bool pressionado) override {
        return enviar("NotifyPointerButton", g_variant_new("(oa{sv}iu)", sessao_.c_str(), nullptr,
                                                           codigo, pressionado ? 1u : 0u));
    }
    bool roda(std::uint32_t eixo, std::int32_t passos) override {
        const auto n = std::clamp<std::int64_t>(std::int64_t{passos} * passos_por_clique_,
                                                std::numeric_limits<std::int32_t>::min(),
                                                std::numeric_limits<std::int32_t>::max());
        return enviar("NotifyPointerAxisDiscrete",
                      g_variant_new("(oa{sv}ui)", sessao_.c_str(), nullptr, eixo, std::int32_t(n)));
    }
    bool tecla(std::int32_t codigo, bool pressionada) override {
        return enviar("NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", sessao_.c_str(), nullptr,
                                                             codigo, pressionada ? 1u : 0u));
    }

  private:
    SessaoPortal() = default;

    bool enviar(const char* metodo, GVariant* params, bool substitui = false) {
        if (!ativo_.load() || !entrada_) {
            g_variant_unref(g_variant_ref_sink(params));
            return false;
        }
        return entrada_em_ordem_->chamar(metodo, params, substitui);
    }

    // Calls a portal method that answers through a Request and waits for the answer.
    ResultadoCaptura<Resposta> pedir(GMainContext* ctx, const char* interface, const char* metodo,
                                     const std::function<GVariant*(const std::string&)>& params,
                                     std::chrono::milliseconds espera,
                                     const Desistencia& desistir) {
        // Unique in the process: a request left unanswered keeps its path taken.
        static std::atomic<std::uint64_t> pedidos{0};
        const std::string token = "telvix" + std::to_string(++pedidos);
        const std::string caminho =
            "/org/freedesktop/portal/desktop/request/" + remetente_ + "/" + token;
        Resposta r;
        const guint sub = g_dbus_connection_signal_subscribe(
            conexao_.get(), kPortal, "org.freedesktop.portal.Request", "Response", caminho.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, ao_responder, &r, nullptr);
        GError* e = nullptr;
        VarianteG v(g_dbus_connection_call_sync(conexao_.get(), kPortal, kCaminho, interface,
                                                metodo, params(token), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &e));
        ErroG erro(e);
        if (!v) {
            g_dbus_connection_signal_unsubscribe(conexao_.get(), sub);
            return std::unexpected(
                ErroCaptura::sistema(std::string(metodo), e ? e->code : 0, texto_de(e)));
        }
        const auto prazo = std::chrono::steady_clock::now() + espera;
        while (!r.chegou && std::chrono::steady_clock::now() < prazo && !desistir.pedida()) {
            GSource* t = g_timeout_source_new(100);
            g_source_set_callback(
                t, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(t, ctx);
            g_main_context_iteration(ctx, TRUE);
            g_source_destroy(t);
            g_source_unref(t);
        }
        g_dbus_connection_signal_unsubscribe(conexao_.get(), sub);
        if (!r.chegou) {
            // Nobody answered in time, or whoever asked gave up: the dialog (if any) goes away
            // with the request.
            const gchar* pedido = nullptr;
            g_variant_get(v.get(), "(&o)", &pedido);
            g_dbus_connection_call_sync(conexao_.get(), kPortal, pedido,
                                        "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            log::warn(kAlvo, "pedido ao desktop retirado",
                      {log::exibir("etapa", metodo), log::campo("desistencia", desistir.pedida())});
            return std::unexpected(
                recusa(desistir.pedida()
                           ? "o pedido de compartilhamento da tela foi retirado antes da resposta"
                           : "o diálogo de compartilhamento do desktop ficou sem resposta",
                       Causa::DialogoSemResposta));
        }
        return r;
    }

    // Ends the session at the desktop: its share stops there.
    void fechar_no_desktop() const {
        g_dbus_connection_call_sync(conexao_.get(), kPortal, sessao_.c_str(),
                                    "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    }
    static gboolean ao_fechar(gpointer dados);
    void observar();

    ConexaoG conexao_;
    std::string remetente_;
    std::string sessao_;
    std::vector<FluxoMonitor> fluxos_;
    bool entrada_ = false;
    std::int32_t passos_por_clique_ = passos_por_clique();
    bool kde_ = desktop_kde();
    std::map<std::uint32_t, double> escalas_;  // each stream's pixels per unit of the desktop
    std::atomic<bool> ativo_{false};
    mutable std::mutex m_;
    bool encerrando_ = false;
    std::optional<FormaCursor> forma_;          // under m_
    std::shared_ptr<DesktopRemoto> sucessora_;  // under m_
    GMainContext* ctx_observador_ = nullptr;
    GMainLoop* laco_ = nullptr;
    std::unique_ptr<ChamadasEmOrdem> entrada_em_ordem_;  // sent from the observer's thread
    std::thread observador_;
};

namespace {

void ao_sessao_fechada(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer dados) {
    static_cast<std::atomic<bool>*>(dados)->store(false);
    log::warn(kAlvo, "o desktop encerrou a sessão de compartilhamento de tela");
}

std::uint32_t versao_interface(GDBusConnection* c, const char* interface) {
    VarianteG v(g_dbus_connection_call_sync(c, kPortal, kCaminho, "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", interface, "version"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000,
                                            nullptr, nullptr));
    if (!v)
        return 0;
    GVariant* dentro = nullptr;
    g_variant_get(v.get(), "(v)", &dentro);
    VarianteG d(dentro);
    return g_variant_is_of_type(dentro, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(dentro) : 0;
}

}  // namespace

void SessaoPortal::observar() {
    // The Closed signal of the session, on a context of this thread's own.
    ctx_observador_ = g_main_context_new();
    laco_ = g_main_loop_new(ctx_observador_, FALSE);
    entrada_em_ordem_ = std::make_unique<ChamadasEmOrdem>(conexao_.get(), ctx_observador_, kPortal,
                                                          kCaminho, kRemoteDesktop);
    std::mutex pronto_m;
    std::condition_variable pronto_cv;
    bool pronto = false;
    observador_ = std::thread([&, this] {
        g_main_context_push_thread_default(ctx_observador_);
        const guint sub = g_dbus_connection_signal_subscribe(
            conexao_.get(), kPortal, "org.freedesktop.portal.Session", "Closed", sessao_.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, ao_sessao_fechada, &ativo_, nullptr);
        {
            std::lock_guard g(pronto_m);
            pronto = true;
        }
        pronto_cv.notify_one();
        g_main_loop_run(laco_);
        g_dbus_connection_signal_unsubscribe(conexao_.get(), sub);
        g_main_context_pop_thread_default(ctx_observador_);
        while (g_main_context_iteration(ctx_observador_, FALSE)) {
        }
        g_main_context_unref(ctx_observador_);
    });
    std::unique_lock g(pronto_m);
    pronto_cv.wait(g, [&] { return pronto; });
}

// The refusal of one step of the hand-shake: the person's own (the dialog cancelled or closed),
// or the desktop's.
ErroCaptura negado(const Resposta& r, std::string_view pela_pessoa, std::string_view pelo_desktop) {
    if (r.codigo == 1)
        return recusa(std::string(pela_pessoa), Causa::RecusadoNoDesktop);
    return recusa(std::string(pelo_desktop));
}

ResultadoCaptura<std::shared_ptr<SessaoPortal>> SessaoPortal::abrir(
    const PedidoDesktopRemoto& pedido, std::stop_token retirada) {
    const Desistencia desistir{pedido.desistir, std::move(retirada)};
    const auto espera = pedido.espera;
    GError* e = nullptr;
    ConexaoG c(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
    ErroG erro(e);
    if (!c)
        return std::unexpected(recusa("sem barramento de sessão D-Bus para falar com o desktop (" +
                                          texto_de(e) + "); " + std::string(kSemPortal),
                                      Causa::SemPortal));
    g_dbus_connection_set_exit_on_close(c.get(), FALSE);
    const std::uint32_t versao_sc = versao_interface(c.get(), kScreenCast);
    const std::uint32_t versao_rd = versao_interface(c.get(), kRemoteDesktop);
    if (versao_sc == 0)
        return std::unexpected(recusa(std::string(kSemPortal), Causa::SemPortal));

    auto s = std::shared_ptr<SessaoPortal>(new SessaoPortal());
    s->conexao_ = std::move(c);
    std::string nome = g_dbus_connection_get_unique_name(s->conexao_.get());
    nome.erase(0, 1);
    for (char& ch : nome)
        if (ch == '.')
            ch = '_';
    s->remetente_ = nome;
    ContextoPrivado ctx;
    const auto curto = std::chrono::milliseconds(30000);
    // Input needs the RemoteDesktop portal; a desktop without it still shares the screen.
    const char* iface_sessao = versao_rd > 0 ? kRemoteDesktop : kScreenCast;
    auto criada = s->pedir(
        ctx.get(), iface_sessao, "CreateSession",
        [](const std::string& t) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
            g_variant_builder_add(&b, "{sv}", "session_handle_token",
                                  g_variant_new_string(t.c_str()));
            return g_variant_new("(a{sv})", &b);
        },
        curto, desistir);
    if (!criada)
        return std::unexpected(criada.error());
    if (criada->codigo != 0)
        return std::unexpected(negado(*criada, "a pessoa recusou o compartilhamento da tela",
                                      "o desktop recusou abrir a sessão de compartilhamento"));
    const gchar* handle = nullptr;
    if (!g_variant_lookup(criada->resultados.get(), "session_handle", "&s", &handle))
        return std::unexpected(ErroCaptura::metadata_invalida("portal sem session_handle"));
    s->sessao_ = handle;
    s->ativo_ = true;
    const std::string sessao = s->sessao_;

    if (versao_rd > 0) {
        auto dispositivos = s->pedir(
            ctx.get(), kRemoteDesktop, "SelectDevices",
            [&](const std::string& t) {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
                g_variant_builder_add(&b, "{sv}", "types",
                                      g_variant_new_uint32(kTeclado | kPonteiro));
                return g_variant_new("(oa{sv})", sessao.c_str(), &b);
            },
            curto, desistir);
        if (!dispositivos)
            return std::unexpected(dispositivos.error());
        if (dispositivos->codigo != 0)
            return std::unexpected(
                negado(*dispositivos, "a pessoa recusou o controle remoto de teclado e mouse",
                       "o desktop recusou o controle remoto de teclado e mouse"));
    }

    // The permission kept from an earlier session, where the desktop allows it (a screen cast
    // alone; sessions with input cannot persist on every desktop, then the portal says so).
    const std::string token = ler_token();
    const bool persistir = versao_sc >= 4;
    auto fontes = [&](bool com_persistencia) {
        return s->pedir(
            ctx.get(), kScreenCast, "SelectSources",
            [&](const std::string& t) {
                GVariantBuilder b;
                g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
                g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kMonitor));
                g_variant_builder_add(&b, "{sv}", "multiple", g_variant_new_boolean(TRUE));
                g_variant_builder_add(&b, "{sv}", "cursor_mode",
                                      g_variant_new_uint32(kCursorMetadado));
                if (com_persistencia) {
                    g_variant_builder_add(&b, "{sv}", "persist_mode",
                                          g_variant_new_uint32(kPersistirAteRevogar));
                    if (!token.empty())
                        g_variant_builder_add(&b, "{sv}", "restore_token",
                                              g_variant_new_string(token.c_str()));
                }
                return g_variant_new("(oa{sv})", sessao.c_str(), &b);
            },
            curto, desistir);
    };
    auto escolhidas = fontes(persistir);
    if (!escolhidas && persistir)
        escolhidas = fontes(false);
    if (!escolhidas)
        return std::unexpected(escolhidas.error());
    if (escolhidas->codigo != 0)
        return std::unexpected(negado(*escolhidas, "a pessoa recusou a escolha dos monitores",
                                      "o desktop recusou a escolha dos monitores"));

    // The dialog opens over the program's window, so a click there never buries it.
    const std::string pai = janela_pai_dialogo();
    log::info(kAlvo, "pedindo ao desktop o compartilhamento da tela", {log::exibir("janela", pai)});
    // The desktop may now show the person its dialog: whoever asked is told while it is up.
    struct Pergunta {
        const std::function<void(bool)>& aviso;
        explicit Pergunta(const std::function<void(bool)>& a) : aviso(a) {
            if (aviso)
                aviso(true);
        }
        ~Pergunta() {
            if (aviso)
                aviso(false);
        }
    };
    std::optional<Pergunta> pergunta(std::in_place, pedido.ao_perguntar);
    auto iniciada = s->pedir(
        ctx.get(), iface_sessao, "Start",
        [&](const std::string& t) {
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t.c_str()));
            return g_variant_new("(osa{sv})", sessao.c_str(), pai.c_str(), &b);
        },
        espera, desistir);
    pergunta.reset();
    if (!iniciada)
        return std::unexpected(iniciada.error());
    if (iniciada->codigo != 0)
        return std::unexpected(negado(
            *iniciada, "a pessoa recusou ou fechou o pedido de compartilhamento da tela do desktop",
            "o desktop não iniciou o compartilhamento da tela"));
    GVariant* res = iniciada->resultados.get();
    guint32 dispositivos = 0;
    g_variant_lookup(res, "devices", "u", &dispositivos);
    s->entrada_ = (dispositivos & kPonteiro) != 0 || (dispositivos & kTeclado) != 0;
    if (const gchar* t = nullptr; g_variant_lookup(res, "restore_token", "&s", &t) && t)
        gravar_token(t);
    GVariant* streams = g_variant_lookup_value(res, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (streams) {
        GVariantIter it;
        g_variant_iter_init(&it, streams);
        guint32 no = 0;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&it, "(u@a{sv})", &no, &props)) {
            FluxoMonitor f;
            f.no = no;
            gint32 x = 0, y = 0, w = 0, h = 0;
            g_variant_lookup(props, "position", "(ii)", &x, &y);
            g_variant_lookup(props, "size", "(ii)", &w, &h);
            f.retangulo = {x, y, x + w, y + h};
            g_variant_unref(props);
            if (w > 0 && h > 0)
                s->fluxos_.push_back(f);
        }
        g_variant_unref(streams);
    }
    if (s->fluxos_.empty())
        return std::unexpected(recusa("o desktop não compartilhou nenhum monitor"));
    // On a scaled desktop the monitors are taken in the pixels of their pictures.
    if (const int fd = s->abrir_remoto_midia(); fd >= 0) {
        std::vector<std::uint32_t> nos;
        for (const auto& f : s->fluxos_)
            nos.push_back(f.no);
        s->escalas_ = wayland::monitores_em_pixels(
            s->fluxos_, wayland::tamanhos_em_pixels(fd, nos, std::chrono::seconds(2)));
    }
    // Left to right, then top to bottom, whatever order the desktop listed them in.
    std::stable_sort(s->fluxos_.begin(), s->fluxos_.end(), [](const auto& a, const auto& b) {
        return std::pair{a.retangulo.esquerda, a.retangulo.topo} <
               std::pair{b.retangulo.esquerda, b.retangulo.topo};
    });
    s->observar();
    log::info(kAlvo, "desktop compartilhado",
              {log::campo("monitores", s->fluxos_.size()), log::campo("entrada", s->entrada_)});
    return s;
}

// ---------------------------------------------------------------------------------------------
// The process's current session.

namespace {

struct Registro {
    std::mutex abertura;  // one hand-shake at a time: one dialog
    std::mutex m;
    std::optional<std::stop_source> em_curso;  // withdraws the hand-shake under way
    std::weak_ptr<SessaoPortal> atual;
    std::shared_ptr<SessaoPortal> retida;
    std::chrono::steady_clock::time_point retida_ate;
    std::optional<ErroCaptura> ultima_falha;
    std::optional<PontoDesktop> cursor;
    std::condition_variable_any cv;
    std::jthread soltura;

    void reter(std::shared_ptr<SessaoPortal> s) {
        std::lock_guard g(m);
        retida = std::move(s);
        retida_ate = std::chrono::steady_clock::now() + kRetencao;
        if (!soltura.joinable())
            soltura = std::jthread([this](std::stop_token st) { soltar_vencidas(st); });
        cv.notify_all();
    }

    void soltar_vencidas(std::stop_token st) {
        std::unique_lock g(m);
        while (!st.stop_requested()) {
            if (retida && std::chrono::steady_clock::now() >= retida_ate) {
                auto ultima = std::move(retida);
                g.unlock();
                ultima.reset();  // may close the session: outside the lock
                g.lock();
                continue;
            }
            if (retida)
                cv.wait_until(g, st, retida_ate, [] { return false; });  // woken by stop
            else
                cv.wait(g, st, [this] { return retida != nullptr; });
        }
    }
};

Registro& registro() {
    static Registro r;
    return r;
}

}  // namespace

}  // namespace wayland

namespace wayland {
namespace {

// The current session, or a new one through the desktop's hand-shake. `novo_pedido`: made for a
// new support request, which withdraws a hand-shake still waiting for its dialog and does not
// take over a session that nobody but the registry holds any more.
ResultadoCaptura<std::shared_ptr<DesktopRemoto>> obter(const PedidoDesktopRemoto& pedido,
                                                       bool novo_pedido) {
    auto& r = registro();
    if (novo_pedido) {
        std::lock_guard g(r.m);
        if (r.em_curso)
            r.em_curso->request_stop();
    }
    std::lock_guard abertura(r.abertura);
    std::shared_ptr<SessaoPortal> existente, solta;
    std::stop_token retirada;
    {
        std::lock_guard g(r.m);
        existente = r.atual.lock();
        // Held by the registry and by `existente` alone: the last support request is over.
        if (novo_pedido && existente && r.retida == existente && existente.use_count() <= 2) {
            solta = std::move(r.retida);
            existente.reset();
        }
        if (!existente || !existente->ativo())
            retirada = r.em_curso.emplace().get_token();
    }
    solta.reset();  // closes that session: outside the lock
    if (existente && existente->ativo()) {
        r.reter(existente);
        return existente;
    }
    auto s = SessaoPortal::abrir(pedido, retirada);
    std::lock_guard g(r.m);
    r.em_curso.reset();
    if (!s) {
        log::warn(kAlvo, "compartilhamento da tela do desktop indisponível",
                  {log::exibir("erro", s.error().texto())});
        r.ultima_falha = s.error();
        return std::unexpected(s.error());
    }
    r.ultima_falha.reset();
    r.atual = *s;
    r.retida = *s;
    r.retida_ate = std::chrono::steady_clock::now() + kRetencao;
    if (!r.soltura.joinable())
        r.soltura = std::jthread([&r](std::stop_token st) { r.soltar_vencidas(st); });
    r.cv.notify_all();
    return std::shared_ptr<DesktopRemoto>(std::move(*s));
}

}  // namespace
}  // namespace wayland

ResultadoCaptura<std::shared_ptr<DesktopRemoto>> desktop_remoto(std::chrono::milliseconds espera) {
    PedidoDesktopRemoto pedido;
    pedido.espera = espera;
    return wayland::obter(pedido, false);
}

ResultadoCaptura<std::shared_ptr<DesktopRemoto>> desktop_remoto(const PedidoDesktopRemoto& pedido) {
    return wayland::obter(pedido, true);
}

void wayland::SessaoPortal::passar_a(std::shared_ptr<DesktopRemoto> nova, bool fechar) {
    {
        std::lock_guard g(m_);
        sucessora_ = std::move(nova);
    }
    if (fechar && ativo_.exchange(false))
        fechar_no_desktop();
}

namespace {

// One request for control at a time: a second click waits for the first dialog's answer.
std::mutex& pedido_controle() {
    static std::mutex m;
    return m;
}

bool mesmos_monitores(const DesktopRemoto& a, const DesktopRemoto& b) {
    const auto& fa = a.fluxos();
    const auto& fb = b.fluxos();
    return std::equal(
        fa.begin(), fa.end(), fb.begin(), fb.end(),
        [](const FluxoMonitor& x, const FluxoMonitor& y) { return x.retangulo == y.retangulo; });
}

}  // namespace

ResultadoCaptura<std::shared_ptr<DesktopRemoto>> pedir_controle_desktop_remoto(
    std::chrono::milliseconds espera) {
    auto& r = wayland::registro();
    std::lock_guard um(pedido_controle());
    std::shared_ptr<wayland::SessaoPortal> anterior;
    {
        std::lock_guard g(r.m);
        anterior = r.atual.lock();
    }
    if (anterior && anterior->ativo() && anterior->aceita_entrada())
        return anterior;
    // Not under the registry's opening lock: the current session goes on serving the capture
    // and the monitor list while the person reads the dialog.
    log::info(kAlvo, "pedindo ao desktop o controle de teclado e mouse");
    PedidoDesktopRemoto pedido;
    pedido.espera = espera;
    auto s = wayland::SessaoPortal::abrir(pedido, {});
    if (!s) {
        log::warn(kAlvo, "o desktop não deu o controle de teclado e mouse",
                  {log::exibir("erro", s.error().texto())});
        return std::unexpected(s.error());
    }
    if (!(*s)->aceita_entrada()) {
        log::warn(kAlvo, "a pessoa compartilhou de novo sem permitir o controle");
        return std::unexpected(
            recusa("o controle de teclado e mouse ficou desligado no diálogo do desktop"));
    }
    {
        std::lock_guard g(r.m);
        r.atual = *s;
        r.ultima_falha.reset();
    }
    r.reter(*s);
    bool mantida = false;
    if (anterior) {
        mantida = anterior->ativo() && mesmos_monitores(*anterior, **s);
        anterior->passar_a(*s, !mantida);
    }
    log::info(kAlvo, "a pessoa permitiu o controle de teclado e mouse",
              {log::campo("imagem_mantida", mantida)});
    return std::shared_ptr<DesktopRemoto>(std::move(*s));
}

std::shared_ptr<DesktopRemoto> desktop_remoto_atual() {
    auto& r = wayland::registro();
    std::lock_guard g(r.m);
    auto s = r.atual.lock();
    if (!s || !s->ativo())
        return nullptr;
    return s;
}

std::optional<ErroCaptura> ultima_falha_desktop_remoto() {
    auto& r = wayland::registro();
    std::lock_guard g(r.m);
    return r.ultima_falha;
}

std::optional<PontoDesktop> ultimo_cursor_desktop_remoto() {
    auto& r = wayland::registro();
    std::lock_guard g(r.m);
    return r.cursor;
}

void registrar_cursor_desktop_remoto(PontoDesktop p) {
    auto& r = wayland::registro();
    std::lock_guard g(r.m);
    r.cursor = p;
}

}  // namespace telvix::captura
