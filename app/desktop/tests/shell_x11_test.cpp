// The application's shell with the real page and the real web engine on an X display: the
// page under its security policy, commands and events through the bridge, the clipboard with
// echo suppression, the desktop's shortcuts under a real window manager with system-key
// capture on and off, the folder dialog over its window, and an extra agent window closed by
// the end-of-sessions event.
// The engine starts once per process; ctest runs every test in a process of its own.
#include "../../../components/telvix-captura/tests/apoio/xvfb_privado.hpp"
#include "desktop/clipboard.hpp"
#include "desktop/shell_app.hpp"
#include "desktop/windows.hpp"
#include "lib/configurar_app.hpp"
#include "lib/contexto_aplicacao.hpp"
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/estado_desktop.hpp"
#include "lib/eventos.hpp"
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"
#include "sinalizacao/servidor.hpp"

#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/plataforma/lancamento_processo.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>
// After gtest and Qt: Xlib's macros would otherwise clash with their names.
#include <X11/Xlib.h>
#include <poll.h>

#include "desktop/tests/cenario_shell_app.hpp"
#include "desktop/tests/gerenciador_janelas_x11.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace telvix;
using namespace telvix::app;
using namespace telvix::app::cenario;
using json = nlohmann::json;

namespace {

bool tem_xclip() {
    return plataforma::lancar_destacado("xclip", {"-version"}).has_value();
}

// The clipboard as another program sees it.
std::string xclip_ler() {
    return saida_de("xclip -selection clipboard -o 2>/dev/null");
}

// Visible X windows, by a command that lists window ids one per line.
std::vector<std::string> janelas_x(const std::string& busca) {
    std::vector<std::string> ids;
    std::istringstream in(saida_de(busca + " 2>/dev/null"));
    for (std::string id; std::getline(in, id);)
        if (!id.empty())
            ids.push_back(id);
    return ids;
}

// An X window's place on the screen as another program sees it.
struct GeometriaX {
    int x = 0, y = 0, largura = 0, altura = 0;
    int centro_x() const { return x + largura / 2; }
    int centro_y() const { return y + altura / 2; }
};
GeometriaX geometria_x(const std::string& id) {
    GeometriaX g;
    std::istringstream in(saida_de("xwininfo -id " + id + " 2>/dev/null"));
    for (std::string linha; std::getline(in, linha);) {
        auto valor = [&](std::string_view rotulo, int& v) {
            if (auto i = linha.find(rotulo); i != std::string::npos)
                v = std::atoi(linha.c_str() + i + rotulo.size());
        };
        valor("Absolute upper-left X:", g.x);
        valor("Absolute upper-left Y:", g.y);
        valor("Width:", g.largura);
        valor("Height:", g.altura);
    }
    return g;
}
// Another program takes the clipboard with a text (no single quotes in it).
void xclip_definir(const std::string& texto) {
    auto cmd = "printf '%s' '" + texto + "' | xclip -selection clipboard -i >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The last xclip that took the clipboard keeps serving it in the background, holding the
// test's inherited descriptors; it ends when it loses the selection, or here.
struct FimDosXclip {
    ~FimDosXclip() { (void)!std::system("pkill -x -u \"$(id -u)\" xclip >/dev/null 2>&1"); }
};

// Named objects of this test in a folder of its own, so that parallel tests do not share
// window slots or the end-of-sessions event.
void isolar_objetos_nomeados() {
    auto pasta = std::filesystem::temp_directory_path() /
                 ("telvix-x11-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(pasta);
    std::filesystem::permissions(pasta, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", pasta.c_str(), 1);
}

// Every top-level window that gets mapped on the display, by its title, as another client
// sees it. Watching starts when this is built.
class JanelasMapeadas {
  public:
    JanelasMapeadas() : d_(XOpenDisplay(nullptr)) {
        if (!d_)
            return;
        // A window may be gone by the time its title is read.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        nome_ = XInternAtom(d_, "_NET_WM_NAME", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
        XSync(d_, False);
        t_ = std::thread([this] { observar(); });
    }
    ~JanelasMapeadas() {
        fim_ = true;
        if (t_.joinable())
            t_.join();
        if (d_)
            XCloseDisplay(d_);
    }
    JanelasMapeadas(const JanelasMapeadas&) = delete;
    JanelasMapeadas& operator=(const JanelasMapeadas&) = delete;

    bool pronta() const { return d_ != nullptr; }
    // How many times a window with this title was mapped so far.
    int vezes(const std::string& titulo) {
        std::lock_guard g(m_);
        return static_cast<int>(std::count(titulos_.begin(), titulos_.end(), titulo));
    }
    bool esperar(const std::string& titulo, std::chrono::seconds limite) {
        const auto ate = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < ate) {
            if (vezes(titulo) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    void observar() {
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        while (!fim_) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == MapNotify) {
                    auto t = titulo(e.xmap.window);
                    std::lock_guard g(m_);
                    titulos_.push_back(std::move(t));
                }
            }
            ::poll(&p, 1, 50);
        }
    }
    std::string titulo(Window w) {
        Atom tipo = 0;
        int formato = 0;
        unsigned long n = 0, resto = 0;
        unsigned char* dados = nullptr;
        std::string r;
        if (XGetWindowProperty(d_, w, nome_, 0, 1024, False, utf8_, &tipo, &formato, &n, &resto,
                               &dados) == Success &&
            dados)
            r.assign(reinterpret_cast<const char*>(dados), n);
        if (dados)
            XFree(dados);
        return r;
    }

    Display* d_;
    Atom nome_ = 0;
    Atom utf8_ = 0;
    std::atomic<bool> fim_{false};
    std::thread t_;
    std::mutex m_;
    std::vector<std::string> titulos_;
};

// A tray as a desktop panel provides one: it owns the tray selection of screen 0 and
// announces it to the display's clients. It embeds nothing.
class BandejaDeTeste {
  public:
    BandejaDeTeste() : d_(XOpenDisplay(nullptr)) {
        if (!d_)
            return;
        const Window raiz = DefaultRootWindow(d_);
        janela_ = XCreateSimpleWindow(d_, raiz, -1, -1, 1, 1, 0, 0, 0);
        selecao_ = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
        XSetSelectionOwner(d_, selecao_, janela_, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = raiz;
        e.xclient.message_type = XInternAtom(d_, "MANAGER", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = static_cast<long>(selecao_);
        e.xclient.data.l[2] = static_cast<long>(janela_);
        XSendEvent(d_, raiz, False, StructureNotifyMask, &e);
        XSync(d_, False);
    }
    ~BandejaDeTeste() {
        if (d_)
            XCloseDisplay(d_);
    }
    BandejaDeTeste(const BandejaDeTeste&) = delete;
    BandejaDeTeste& operator=(const BandejaDeTeste&) = delete;
    bool ativa() const { return d_ && XGetSelectionOwner(d_, selecao_) == janela_; }
    // Whether an icon asked to be docked here (the tray protocol's dock request) within
    // `limite`.
    bool esperar_icone(std::chrono::seconds limite) {
        const Atom opcode = XInternAtom(d_, "_NET_SYSTEM_TRAY_OPCODE", False);
        const auto ate = std::chrono::steady_clock::now() + limite;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        while (std::chrono::steady_clock::now() < ate) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == opcode &&
                    e.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */)
                    return true;
            }
            ::poll(&p, 1, 50);
        }
        return false;
    }

  private:
    Display* d_;
    Window janela_ = 0;
    Atom selecao_ = 0;
};

// A session bus of its own for this process (a dbus-daemon named in DBUS_SESSION_BUS_ADDRESS),
// as the desktop session provides one. It stays until the process ends, as the program stays
// connected to it until then.
class BarramentoPrivado {
  public:
    BarramentoPrivado() {
        int canal[2];
        if (::pipe(canal) != 0)
            return;
        const pid_t pai = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != pai)
                ::_exit(0);
            ::close(canal[0]);
            ::dup2(canal[1], 1);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(canal[1]);
        std::string endereco;
        pollfd p{canal[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(canal[0], &c, 1) == 1 && c != '\n')
            endereco += c;
        ::close(canal[0]);
        if (!endereco.empty()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", endereco.c_str(), 1);
            pronto_ = true;
        }
    }
    bool pronto() const { return pronto_; }

  private:
    pid_t pid_ = -1;
    bool pronto_ = false;
};

// A panel's StatusNotifier watcher, as the D-Bus tray protocol has it: it owns the watcher's
// name, says a host (a panel) shows the items, and keeps the items that register with it. It
// answers on a thread of its own, as another program would.
class VigiaSniFalso final : public QDBusVirtualObject {
  public:
    static constexpr const char* SERVICO = "org.kde.StatusNotifierWatcher";

    // Claims the name on the session bus; false when it could not.
    bool publicar() {
        thread_ = new QThread();  // kept until the process ends, with the bus
        thread_->start();
        moveToThread(thread_);
        auto c = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("vigia-sni-falso"));
        return c.isConnected() &&
               c.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this) &&
               c.registerService(QString::fromLatin1(SERVICO));
    }
    std::vector<std::string> itens() {
        std::lock_guard g(m_);
        return itens_;
    }
    std::vector<pid_t> donos() {
        std::lock_guard g(m_);
        return donos_;
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
            "direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
            "direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        auto propriedade = [this](const QString& nome) -> QVariant {
            if (nome == QLatin1String("IsStatusNotifierHostRegistered"))
                return true;
            if (nome == QLatin1String("ProtocolVersion"))
                return 0;
            if (nome == QLatin1String("RegisteredStatusNotifierItems")) {
                QStringList l;
                for (const auto& i : itens())
                    l << QString::fromStdString(i);
                return l;
            }
            return {};
        };
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (m.member() == QLatin1String("Get") && m.arguments().size() == 2) {
                c.send(m.createReply(
                    QVariant::fromValue(QDBusVariant(propriedade(m.arguments()[1].toString())))));
                return true;
            }
            if (m.member() == QLatin1String("GetAll")) {
                QVariantMap todas;
                for (const char* n : {"IsStatusNotifierHostRegistered", "ProtocolVersion",
                                      "RegisteredStatusNotifierItems"})
                    todas[QLatin1String(n)] = propriedade(QLatin1String(n));
                c.send(m.createReply(todas));
                return true;
            }
            return false;
        }
        if (m.member() == QLatin1String("RegisterStatusNotifierItem") && !m.arguments().isEmpty()) {
            // The item's name, and the process that owns it on the bus.
            const auto nome = m.arguments()[0].toString();
            const auto pid =
                c.interface()->servicePid(nome.startsWith(QLatin1Char('/')) ? m.service() : nome);
            {
                std::lock_guard g(m_);
                itens_.push_back(nome.toStdString());
                donos_.push_back(pid.isValid() ? static_cast<pid_t>(pid.value()) : 0);
            }
            c.send(m.createReply());
            return true;
        }
        if (m.member() == QLatin1String("RegisterStatusNotifierHost")) {
            c.send(m.createReply());
            return true;
        }
        return false;
    }

  private:
    QThread* thread_ = nullptr;
    std::mutex m_;
    std::vector<std::string> itens_;
    std::vector<pid_t> donos_;
};

// A display of its own with no tray on it, as at login before the panel is up, and a watch
// of the windows mapped there. The display stays until the process ends, as the web engine
// stays connected to it until then.
struct TelaSemBandeja {
    TelaSemBandeja() {
        isolar_objetos_nomeados();
        if (*xvfb)
            mapeadas.emplace();
    }
    bool pronta() const { return *xvfb && mapeadas && mapeadas->pronta(); }

    std::optional<XvfbPrivado>* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar());
    std::optional<JanelasMapeadas> mapeadas;
    // The main window's title.
    const std::string titulo = contexto_aplicacao().janela.titulo;
};

bool esperar_que(const std::function<bool()>& condicao, std::chrono::seconds limite) {
    const auto ate = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < ate) {
        if (condicao())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condicao();
}

}  // namespace

TEST(ShellAppX11, PaginaRealCarregaSobAPoliticaComOsQuatroScripts) {
    Cenario c(false);
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        EXPECT_EQ(c.js("location.href"), "app://main/index.html");
        EXPECT_EQ(c.js("Array.from(document.scripts).map(s => s.getAttribute('src'))"),
                  (json::array({"theme-init.js", "proto.js", "main.js", "viewer.js"})));
        EXPECT_EQ(c.js("document.documentElement.getAttribute('data-theme')"), "light");
        EXPECT_EQ(c.js("typeof window.TelvixViewer"), "object");
        EXPECT_EQ(c.js("window.__violacoes"), json::array());
        // The window appears once the page has loaded (no hidden start).
        EXPECT_TRUE(c.esperar("document.visibilityState === 'visible'"));
        EXPECT_EQ(janela_principal_visivel(c.app()), true);
        // An inline script is refused by the page's policy.
        c.js(
            "(()=>{const s=document.createElement('script');s.textContent='window.embutido=1';"
            "document.head.appendChild(s);return 0;})()");
        EXPECT_TRUE(c.esperar("window.__violacoes.some(v => v.startsWith('script-src'))"));
        EXPECT_EQ(c.js("typeof window.embutido"), "undefined");
    });
}

TEST(ShellAppX11, ComandoIdaEVoltaEEventoChegamAPagina) {
    Cenario c(false);
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        EXPECT_EQ(c.invocar("versao_app", json::object()), (json{{"ok", "1.6.3"}}));
        EXPECT_EQ(c.invocar("definir_sessoes_viewer", json{{"total", 7}}), (json{{"ok", nullptr}}));
        EXPECT_EQ(c.estado_app().sessoes_viewer.load(), 3u);
        EXPECT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", "true"}}),
                  (json{{"erro",
                         "invalid args `ativa` for command `captura_teclas_ativa`: invalid type: "
                         "string \"true\", expected a boolean"}}));
        EXPECT_EQ(c.invocar("Aprovar", json::object()),
                  (json{{"erro", "Command Aprovar not found"}}));
        EXPECT_EQ(c.invocar("aprovar", json::object()),
                  (json{{"erro", "command aprovar missing required key sessionId"}}));

        // The client page shows the machine code it receives as an event.
        c.js(
            "(window.__TELVIX__.listen('telvix:codigo', p => window.codigoRecebido = p)"
            ".then(() => window.ouvindo = true), 0)");
        ASSERT_TRUE(c.esperar("window.ouvindo"));
        std::thread([&] {
            emitir_evento_texto(c.app(), evento::STATUS, "conectado");
            emitir_evento_texto(c.app(), evento::CODIGO, "123456789");
        }).join();
        ASSERT_TRUE(c.esperar("window.codigoRecebido"));
        EXPECT_EQ(c.js("window.codigoRecebido"), "123456789");
    });
}

// Under a window manager that binds Alt+Tab on the root window: with capture on and our window
// focused, Alt+Tab goes to the page as the client's scan codes and the manager switches
// nothing; with capture off, or once another window took the focus, the desktop has it again.
TEST(ShellAppX11, AltTabVaiAoClienteComACapturaLigadaSobGerenciadorDeJanelas) {
    const std::string ALT_TAB = "keydown alt keydown Tab keyup Tab keyup alt";
    isolar_objetos_nomeados();
    // Kept until the process ends: the web engine stays connected to the display until then.
    auto* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar());
    if (!*xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    auto wm = teste::GerenciadorJanelas::iniciar();
    ASSERT_TRUE(wm) << "openbox não assumiu a tela (scripts/setup o instala)";
    const auto outra = wm->abrir_janela("outra janela");
    ASSERT_TRUE(wm->esperar([&] {
        wm->ativar(outra);  // a window mapped as the manager starts is not focused by itself
        return wm->ativa() == outra;
    }));

    Cenario c(true);
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        xcb_window_t nossa = XCB_NONE;
        ASSERT_TRUE(wm->esperar([&] { return (nossa = wm->janela_do_processo(::getpid())); }));
        // The desktop's dialogs are asked for over this window, named as X names it.
        char xid[32];
        std::snprintf(xid, sizeof xid, "x11:%x", nossa);
        EXPECT_EQ(c.app().shell().janela_para_dialogos(), xid);
        c.app().shell().janela("main")->focar();
        ASSERT_TRUE(wm->esperar([&] { return wm->ativa() == nossa; }));
        c.js(
            "(window.teclas = [], window.__TELVIX__.listen('telvix:tecla_sistema',"
            " p => window.teclas.push(JSON.stringify(p))).then(() => window.ouvindo = true), 0)");
        ASSERT_TRUE(c.esperar("window.ouvindo"));

        // Capture on: Tab with Alt held reaches the page as its scan codes, and so does the
        // release of Alt; the window manager sees none of it. So do Super and the keys held
        // with it (Super+D shows the desktop here).
        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", true}}),
                  (json{{"ok", nullptr}}));
        ASSERT_TRUE(teste::teclar(ALT_TAB));
        ASSERT_TRUE(teste::teclar("keydown super keydown d keyup d keyup super"));
        ASSERT_TRUE(c.esperar("window.teclas.length >= 7"));
        const json esperadas = json::array({
            R"({"sc":15,"ext":false,"down":true,"modificadores":[[56,false]],"sincronizar":false})",
            R"({"sc":15,"ext":false,"down":false,"modificadores":[[56,false]],"sincronizar":false})",
            R"({"sc":56,"ext":false,"down":false,"modificadores":[],"sincronizar":true})",
            R"({"sc":91,"ext":true,"down":true,"modificadores":[],"sincronizar":false})",
            R"({"sc":32,"ext":false,"down":true,"modificadores":[],"sincronizar":false})",
            R"({"sc":32,"ext":false,"down":false,"modificadores":[],"sincronizar":false})",
            R"({"sc":91,"ext":true,"down":false,"modificadores":[],"sincronizar":false})",
        });
        EXPECT_EQ(c.js("window.teclas"), esperadas);

        // Capture off: the same keys switch windows locally. Had the manager seen the first
        // Alt+Tab, this one would bring our window back instead.
        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", false}}),
                  (json{{"ok", nullptr}}));
        ASSERT_TRUE(wm->esperar([&] { return wm->teclado_livre(); }));
        ASSERT_TRUE(teste::teclar(ALT_TAB));
        EXPECT_TRUE(wm->esperar([&] { return wm->ativa() == outra; }));
        EXPECT_EQ(c.js("window.teclas"), esperadas);

        // Capture on again, then the focus goes to the other window: the keyboard is given
        // back at once, so Alt+Tab there switches back to us and reaches no page.
        wm->ativar(nossa);
        ASSERT_TRUE(wm->esperar([&] { return wm->ativa() == nossa; }));
        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", true}}),
                  (json{{"ok", nullptr}}));
        ASSERT_FALSE(wm->teclado_livre());
        wm->ativar(outra);
        ASSERT_TRUE(wm->esperar([&] { return wm->ativa() == outra; }));
        ASSERT_TRUE(wm->esperar([&] { return wm->teclado_livre(); }));
        ASSERT_TRUE(teste::teclar(ALT_TAB));
        EXPECT_TRUE(wm->esperar([&] { return wm->ativa() == nossa; }));
        EXPECT_EQ(c.js("window.teclas"), esperadas);
        c.invocar("captura_teclas_ativa", json{{"ativa", false}});
    });
}

TEST(ShellAppX11, ClipboardGravaESuprimeOEcoDoProprioTexto) {
    if (!tem_xclip())
        GTEST_SKIP() << "xclip ausente";
    isolar_objetos_nomeados();
    // The clipboard belongs to the display: a private one keeps other tests' texts out. It
    // stays until the process ends, as the web engine stays connected to it until then.
    auto* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar());
    if (!*xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    FimDosXclip fim_dos_xclip;
    Cenario c(false);
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        ASSERT_TRUE(MONITOR_CLIPBOARD_PRONTO.load());
        c.js(
            "(window.locais = [], window.__TELVIX__.listen('telvix:clipboard-local',"
            " p => window.locais.push(p)).then(() => window.ouvindoClip = true), 0)");
        ASSERT_TRUE(c.esperar("window.ouvindoClip"));

        // Our own write: readable by another program, and not reported back.
        ASSERT_TRUE(gravar_texto_clipboard(c.app(), "do atendente ✓"));
        EXPECT_EQ(xclip_ler(), "do atendente ✓");
        EXPECT_EQ(c.invocar("ler_clipboard", json::object()), (json{{"ok", "do atendente ✓"}}));
        // Another program sets the same text: an echo, not reported. (The pause lets the
        // monitor see this change on its own before the next one.)
        xclip_definir("do atendente ✓");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Another program sets a new text: reported to the page.
        xclip_definir("copiado aqui");
        ASSERT_TRUE(c.esperar("window.locais.length >= 1"));
        // The page's own command writes too, also without an echo.
        EXPECT_EQ(c.invocar("gravar_clipboard", json{{"texto", "pela página"}}),
                  (json{{"ok", true}}));
        EXPECT_EQ(xclip_ler(), "pela página");
        xclip_definir("marca final");
        ASSERT_TRUE(c.esperar("window.locais.length >= 2"));
        EXPECT_EQ(c.js("window.locais"), json::array({"copiado aqui", "marca final"}));

        // A text copied inside the window, as from the chat: the window's engine takes the
        // clipboard for this same process, and it is a local change like any other.
        EXPECT_EQ(c.js("(() => { const t = document.createElement('textarea');"
                       " t.value = 'copiado no chat ✓'; document.body.appendChild(t); t.select();"
                       " const ok = document.execCommand('copy'); t.remove(); return ok; })()"),
                  true);
        ASSERT_TRUE(c.esperar("window.locais.length >= 3"));
        EXPECT_EQ(xclip_ler(), "copiado no chat ✓");
        // Our own write after it is still not reported.
        ASSERT_TRUE(gravar_texto_clipboard(c.app(), "outra do atendente"));
        EXPECT_EQ(xclip_ler(), "outra do atendente");
        xclip_definir("marca depois");
        ASSERT_TRUE(c.esperar("window.locais.length >= 4"));
        EXPECT_EQ(c.js("window.locais"), json::array({"copiado aqui", "marca final",
                                                      "copiado no chat ✓", "marca depois"}));
        // Taking the clipboard back lets the last xclip end.
        EXPECT_TRUE(gravar_texto_clipboard(c.app(), "fim"));
    });
}

// The client's folder dialog opens centred on the window that asked for it.
TEST(ShellAppX11, DialogoDePastaCentradoNaJanelaQueOPediu) {
    isolar_objetos_nomeados();
    auto* xvfb = new std::optional<XvfbPrivado>(XvfbPrivado::iniciar(1920, 1080));
    if (!*xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    Cenario c(false);
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        ASSERT_TRUE(c.esperar("document.visibilityState === 'visible'"));
        const auto minhas =
            janelas_x("xdotool search --onlyvisible --pid " + std::to_string(::getpid()));
        ASSERT_FALSE(minhas.empty());
        GeometriaX principal;
        for (const auto& id : minhas) {
            auto g = geometria_x(id);
            if (g.largura * g.altura > principal.largura * principal.altura)
                principal = g;
        }
        // Away from where a dialog without a window to follow would go.
        ASSERT_FALSE(principal.centro_x() == 400 && principal.centro_y() == 300);

        c.js(
            "(window.__TELVIX__.invoke('escolher_pasta_cliente', {})"
            ".then(v => window.escolha = {ok: v}, e => window.escolha = {erro: e}), 0)");
        std::vector<std::string> dialogo;
        const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dialogo.empty() && std::chrono::steady_clock::now() < ate) {
            dialogo = janelas_x("xdotool search --onlyvisible --name 'arquivos recebidos'");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(dialogo.size(), 1u);
        const auto d = geometria_x(dialogo[0]);
        EXPECT_LE(std::abs(d.centro_x() - principal.centro_x()), 1)
            << d.x << "+" << d.largura << " vs " << principal.x << "+" << principal.largura;
        EXPECT_LE(std::abs(d.centro_y() - principal.centro_y()), 1)
            << d.y << "+" << d.altura << " vs " << principal.y << "+" << principal.altura;

        // Escape cancels: the command resolves null.
        (void)!std::system(("xdotool windowfocus --sync " + dialogo[0] + " key Escape").c_str());
        ASSERT_TRUE(c.esperar("window.escolha"));
        EXPECT_EQ(c.js("window.escolha"), (json{{"ok", nullptr}}));
    });
}

TEST(ShellAppX11, JanelaExtraTomaVagaEFechaComOEncerramento) {
    isolar_objetos_nomeados();
    Cenario c(true);
    int codigo = c.rodar(
        [](Cenario& c) {
            ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
            EXPECT_TRUE(janela_extra_em_uso(1));
            EXPECT_FALSE(janela_extra_em_uso(2));
            EXPECT_TRUE(c.esperar("document.visibilityState === 'visible'"));
            // The main instance quits: every extra window closes, and its process ends.
            sinalizar_encerrar_atendimentos(c.app());
        },
        false);
    EXPECT_EQ(codigo, 0);
    EXPECT_TRUE(c.desktop().encerrando.load());
}

TEST(ShellAppX11, NadaDoProgramaSegueRodandoDepoisDoFimDoShell) {
    isolar_objetos_nomeados();
    Cenario c(true);
    // A task of the program that is still under way when the window closes, as an update
    // check or a telemetry post can be.
    auto voltas = std::make_shared<std::atomic<int>>(0);
    c.rodar(
        [&](Cenario& c) {
            ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
            runtime_compartilhado().gerar("pulso", [voltas]() -> boost::asio::awaitable<void> {
                boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
                for (;;) {
                    ++*voltas;
                    t.expires_after(std::chrono::milliseconds(5));
                    co_await t.async_wait(boost::asio::use_awaitable);
                }
            });
            ASSERT_TRUE(esperar_que([&] { return *voltas > 0; }, std::chrono::seconds(30)));
            sinalizar_encerrar_atendimentos(c.app());
        },
        false);
    // The shell is done: what follows is the process's exit, which tears down the libraries
    // those tasks use. None of them may run any more.
    const int no_fim = *voltas;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(*voltas, no_fim);
}

// The threads of this process with a name, as the system lists them.
std::vector<std::string> threads_com_nome(const std::string& nome) {
    std::vector<std::string> r;
    for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(t.path() / "comm");
        std::string comm;
        std::getline(f, comm);
        if (comm == nome)
            r.push_back(t.path().filename().string());
    }
    return r;
}

// The loopback signalling server on a thread of its own, and an agent's page side of it.
class ServidorDeTeste {
  public:
    ServidorDeTeste() {
        ferramentas::ConfigServidor c;
        c.senha_atendentes = "segredo";
        c.registrar = [](const std::string&) {};
        srv_ = std::make_unique<ferramentas::ServidorSinalizacao>(io_, c);
        porta_ = srv_->iniciar();
        t_ = std::thread([this] { io_.run(); });
    }
    ~ServidorDeTeste() {
        io_.stop();
        t_.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(porta_); }
    std::uint16_t porta() const { return porta_; }

  private:
    boost::asio::io_context io_;
    std::unique_ptr<ferramentas::ServidorSinalizacao> srv_;
    std::uint16_t porta_ = 0;
    std::thread t_;
};

class Atendente {
  public:
    explicit Atendente(std::uint16_t porta) : ws_(io_) {
        boost::asio::ip::tcp::resolver r(io_);
        boost::asio::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(porta)));
        ws_.handshake("127.0.0.1", "/ws/viewer");
        enviar(
            {{"tipo", "unlock"}, {"password", "segredo"}, {"versao", 3}, {"app_versao", "1.6.3"}});
    }
    void enviar(const json& j) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(j.dump()));
    }
    // The next message of type `tipo`, skipping others; null when none came within the limit.
    json esperar(const std::string& tipo, std::chrono::seconds limite = std::chrono::seconds(60)) {
        const auto fim = std::chrono::steady_clock::now() + limite;
        for (;;) {
            auto lido = std::async(std::launch::async, [this] {
                boost::beast::flat_buffer b;
                boost::beast::error_code ec;
                ws_.read(b, ec);
                return ec ? json() : json::parse(boost::beast::buffers_to_string(b.data()));
            });
            if (lido.wait_until(fim) != std::future_status::ready) {
                boost::beast::error_code ec;
                ws_.next_layer().close(ec);  // ends the read
                return nullptr;
            }
            auto m = lido.get();
            if (m.is_null())
                return nullptr;
            if (m.value("tipo", "") == tipo)
                return m;
        }
    }

  private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

// "Sair" in the tray with a support session live: the agent is told that the session ended, as
// "Encerrar" tells it, and when the shell returns nothing of the session runs any more, the
// capture of the screen included.
TEST(ShellAppX11, SairComAtendimentoAoVivoEncerraOAtendimentoEParaACapturaAntesDoFimDoShell) {
    isolar_objetos_nomeados();
    const std::string dados = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_DATA_HOME", (dados + "/dados").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dados + "/config").c_str(), 1);
    ServidorDeTeste servidor;
    Cenario c(false, false, false, ESPERA_MAXIMA_BANDEJA, servidor.url());
    std::optional<Atendente> atendente;
    std::string sid;
    bool capturava = false;
    c.rodar(
        [&](Cenario& c) {
            ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
            std::string codigo;
            ASSERT_TRUE(esperar_que(
                [&] {
                    auto v = c.estado_app().codigo.com([](auto& x) { return x; });
                    codigo = v && *v ? **v : "";
                    return !codigo.empty();
                },
                std::chrono::seconds(30)));
            atendente.emplace(servidor.porta());
            ASSERT_FALSE(atendente->esperar("unlocked").is_null());
            atendente->enviar(
                {{"tipo", "connect_by_code"}, {"code", codigo}, {"atendente", "Ana"}});
            const auto pendente = atendente->esperar("connect_pending");
            ASSERT_FALSE(pendente.is_null());
            sid = pendente["session_id"];
            ASSERT_TRUE(esperar_que(
                [&] {
                    auto p = c.estado_app().pedido_pendente.com([](auto& x) { return x; });
                    return p && *p;
                },
                std::chrono::seconds(30)));
            EXPECT_EQ(c.invocar("aprovar", {{"sessionId", sid}}), (json{{"ok", true}}));
            ASSERT_FALSE(atendente->esperar("connect_accepted").is_null());
            capturava = !threads_com_nome("telvix-capture").empty();
            // The person leaves through the tray.
            c.app().shell().na_ui([&c] { tratar_menu_bandeja(c.app(), "sair"); });
        },
        false);
    // The shell has returned: what follows is the process's exit.
    EXPECT_TRUE(capturava);
    EXPECT_EQ(threads_com_nome("telvix-capture"), std::vector<std::string>{});
    EXPECT_FALSE(pipeline::pipeline_compartilhado_ativo());
    ASSERT_TRUE(atendente);
    const auto fim = atendente->esperar("session_ended", std::chrono::seconds(30));
    ASSERT_FALSE(fim.is_null()) << "o atendente não soube do fim";
    EXPECT_EQ(fim["reason"], "encerrar");
}

TEST(ShellAppX11, InicioOcultoEsperaABandejaQueChegaDepoisENaoMostraAJanela) {
    TelaSemBandeja tela;
    if (!tela.pronta())
        GTEST_SKIP() << "Xvfb indisponível";
    auto& mapeadas = *tela.mapeadas;
    const auto& titulo = tela.titulo;
    // An installed copy started with --background; the wait outlasts anything this test does.
    Cenario c(false, true, true, std::chrono::minutes(10));
    std::optional<BandejaDeTeste> bandeja;
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        // The page has loaded and there is still no tray: the window stays hidden.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(c.desktop().aguardando_bandeja.load());
        // The panel's tray comes.
        bandeja.emplace();
        ASSERT_TRUE(bandeja->ativa());
        ASSERT_TRUE(esperar_que([&] { return !c.desktop().aguardando_bandeja.load(); },
                                std::chrono::seconds(90)));
        // The program's icon goes to the tray, where the person finds it.
        EXPECT_TRUE(bandeja->esperar_icone(std::chrono::seconds(60)));
        // Past the start-hidden thread too: the window never mapped.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(mapeadas.vezes(titulo), 0);
        EXPECT_FALSE(janela_principal_visivel(c.app()));
        // The tray's "abrir" brings it up, and the watch sees that one.
        c.app().shell().na_ui([&c] { tratar_menu_bandeja(c.app(), "abrir"); });
        EXPECT_TRUE(mapeadas.esperar(titulo, std::chrono::seconds(60)));
        EXPECT_TRUE(c.esperar("document.visibilityState === 'visible'"));
    });
}

TEST(ShellAppX11, InicioOcultoSemBandejaMostraAJanelaAoFimDaEspera) {
    TelaSemBandeja tela;
    if (!tela.pronta())
        GTEST_SKIP() << "Xvfb indisponível";
    auto& mapeadas = *tela.mapeadas;
    const auto& titulo = tela.titulo;
    Cenario c(false, true, true, std::chrono::seconds(2));
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        // No tray ever came: the person gets the window, since nothing else could show it.
        EXPECT_TRUE(mapeadas.esperar(titulo, std::chrono::seconds(90)));
        EXPECT_TRUE(c.esperar("document.visibilityState === 'visible'"));
        EXPECT_FALSE(c.desktop().aguardando_bandeja.load());
    });
}

// A panel that offers only the D-Bus tray (a Wayland panel, many recent ones) and starts after
// the program: its watcher is seen, the window stays hidden, and the icon registers with it.
TEST(ShellAppX11, InicioOcultoVeABandejaDBusQueChegaDepois) {
    auto* barramento = new BarramentoPrivado();  // kept: the program stays connected to it
    if (!barramento->pronto())
        GTEST_SKIP() << "dbus-daemon ausente (scripts/setup o instala)";
    TelaSemBandeja tela;
    if (!tela.pronta())
        GTEST_SKIP() << "Xvfb indisponível";
    auto& mapeadas = *tela.mapeadas;
    const auto& titulo = tela.titulo;
    Cenario c(false, true, true, std::chrono::minutes(10));
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_TRUE(c.desktop().aguardando_bandeja.load());
        // The panel comes, with its watcher on the session bus and no X tray at all.
        auto* vigia = new VigiaSniFalso();  // kept until the process ends, with its thread
        ASSERT_TRUE(vigia->publicar());
        ASSERT_TRUE(esperar_que([&] { return !c.desktop().aguardando_bandeja.load(); },
                                std::chrono::seconds(60)));
        // The program's icon registers with the watcher, where the panel shows it.
        ASSERT_TRUE(esperar_que([&] { return !vigia->itens().empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(vigia->donos(), std::vector<pid_t>{::getpid()}) << vigia->itens().front();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(mapeadas.vezes(titulo), 0);
        EXPECT_FALSE(janela_principal_visivel(c.app()));
    });
}
