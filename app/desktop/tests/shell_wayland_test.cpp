// The application's shell with the real page on a Wayland desktop (headless mutter and sway),
// its window native there: the desktop's shortcuts with system-key capture on and off, and the
// clipboard shared with the session's other clients.
// The engine starts once per process; ctest runs the whole program in one desktop session, so
// each test looks at TELVIX_WL_COMPOSITOR for what it may expect of that desktop.
#include "desktop/clipboard.hpp"
#include "desktop/tests/cenario_shell_app.hpp"
#include "lib/eventos.hpp"

#include "janela_wayland.hpp"
#include "pessoa_mutter.hpp"
#include "teclado_virtual.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/janela_dialogo.hpp>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace telvix;
using namespace telvix::app;
using namespace telvix::app::cenario;

namespace {

// The kernel's codes of the keys typed here.
constexpr std::int32_t ALT = 56, TAB = 15, SUPER = 125, D = 32;

std::string compositor() {
    const char* c = std::getenv("TELVIX_WL_COMPOSITOR");
    return c ? c : "";
}

// The person's keyboard on this desktop: mutter's remote-desktop input, sway's virtual keyboard.
class Teclado {
  public:
    static std::unique_ptr<Teclado> abrir() {
        auto t = std::make_unique<Teclado>();
        if (compositor() == "sway")
            t->virtual_ = teste::TecladoVirtual::conectar();
        else
            t->pessoa_ = teste::PessoaMutter::abrir();
        if (!t->virtual_ && !t->pessoa_)
            return nullptr;
        return t;
    }
    void segurar(std::int32_t evdev, bool desce) {
        if (virtual_)
            virtual_->segurar_tecla(static_cast<std::uint32_t>(evdev), desce);
        else
            pessoa_->segurar_tecla(evdev, desce);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // The desktop does not always give a new window the focus: the person clicks it (sway
    // is asked to focus this process's window).
    void focar_nossa() {
        if (pessoa_)
            pessoa_->clicar(640, 360);
        else
            (void)!std::system(
                ("swaymsg -q '[pid=" + std::to_string(::getpid()) + "] focus'").c_str());
    }
    // `mod` held around `tecla`.
    void combinar(std::int32_t mod, std::int32_t tecla) {
        segurar(mod, true);
        segurar(tecla, true);
        segurar(tecla, false);
        segurar(mod, false);
    }

  private:
    std::unique_ptr<teste::TecladoVirtual> virtual_;
    std::unique_ptr<teste::PessoaMutter> pessoa_;
};

// sway's focused workspace, as swaymsg tells it.
std::string area_sway() {
    const auto j =
        json::parse(saida_de("swaymsg -r -t get_workspaces 2>/dev/null"), nullptr, false);
    if (j.is_array())
        for (const auto& a : j)
            if (a.value("focused", false))
                return a.value("name", "");
    return "";
}

bool esperar_que(const std::function<bool()>& condicao, std::chrono::seconds limite) {
    const auto ate = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < ate) {
        if (condicao())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condicao();
}

bool tem_wl_clipboard() {
    return std::system(
               "command -v wl-copy >/dev/null 2>&1 && command -v wl-paste >/dev/null 2>&1") == 0;
}

// The clipboard as another client of the session sees it.
std::string wl_paste() {
    return saida_de("timeout 5 wl-paste --no-newline 2>/dev/null");
}

// Another client takes the clipboard (no single quotes in the text). wl-copy stays in the
// background serving it until someone else takes it.
void wl_copy(const std::string& texto) {
    const auto cmd = "printf '%s' '" + texto + "' | wl-copy >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

const std::string OUVIR_TECLAS =
    "(window.teclas = [], window.vistas = [],"
    " window.addEventListener('keydown', e => window.vistas.push(e.code), true),"
    " window.__TELVIX__.listen('telvix:tecla_sistema',"
    " p => window.teclas.push(JSON.stringify(p))).then(() => window.ouvindo = true), 0)";

// The page loaded, our window focused (through the desktop where it opens unfocused) and the
// page recording the keys it gets.
void focar_e_ouvir(Cenario& c, Teclado& teclado) {
    ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
    c.app().shell().janela("main")->focar();
    if (!c.esperar("document.hasFocus()", std::chrono::seconds(5)))
        teclado.focar_nossa();
    ASSERT_TRUE(c.esperar("document.hasFocus()")) << "a janela não recebeu o foco";
    c.js(OUVIR_TECLAS);
    ASSERT_TRUE(c.esperar("window.ouvindo"));
}

// What this process asks of the compositor, as the Wayland library logs it (WAYLAND_DEBUG) on
// the standard error, kept in a file while the object lives. Made before the shell connects.
class PedidosAoCompositor {
  public:
    PedidosAoCompositor() : arquivo_("/tmp/telvix-wl-pedidos." + std::to_string(::getpid())) {
        ::setenv("WAYLAND_DEBUG", "client", 1);
        guardado_ = ::dup(2);
        const int fd = ::open(arquivo_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~PedidosAoCompositor() {
        ::dup2(guardado_, 2);
        ::close(guardado_);
        ::unlink(arquivo_.c_str());
    }
    // The shortcut inhibitors made and not destroyed yet.
    int inibidores_vivos() const {
        std::ifstream f(arquivo_);
        std::string l;
        int vivos = 0;
        while (std::getline(f, l)) {
            if (l.find(" -> ") == std::string::npos)
                continue;
            if (l.find(".inhibit_shortcuts(new id zwp_keyboard_shortcuts_inhibitor_v1@") !=
                std::string::npos)
                ++vivos;
            else if (l.find("-> zwp_keyboard_shortcuts_inhibitor_v1@") != std::string::npos &&
                     l.find(".destroy()") != std::string::npos)
                --vivos;
        }
        return vivos;
    }

  private:
    std::string arquivo_;
    int guardado_ = -1;
};

}  // namespace

TEST(ShellAppWayland, JanelaNativaDoDesktop) {
    Cenario c(true);
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    });
}

// With capture on and our window focused, Alt+Tab and Super+D reach the page as the client's
// scan codes, in order, and the desktop switches nothing; with capture off the desktop has its
// shortcuts again and the page sees neither.
TEST(ShellAppWayland, AtalhosDoDesktopVaoAoClienteComACapturaLigada) {
    // Bare mutter binds Alt+Tab (switch applications) but not Super+D: bound here to show the
    // desktop, as GNOME users often have it.
    if (compositor() == "mutter") {
        ASSERT_EQ(std::system("gsettings set org.gnome.desktop.wm.keybindings show-desktop "
                              "\"['<Super>d']\""),
                  0);
    }
    auto teclado = Teclado::abrir();
    ASSERT_TRUE(teclado) << "sem meio de teclar neste desktop";
    Cenario c(true);
    c.rodar([&](Cenario& c) {
        ASSERT_NO_FATAL_FAILURE(focar_e_ouvir(c, *teclado));
        const bool sway = compositor() == "sway";
        const auto area_inicial = sway ? area_sway() : "";

        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", true}}),
                  (json{{"ok", nullptr}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        teclado->combinar(ALT, TAB);
        teclado->combinar(SUPER, D);
        ASSERT_TRUE(c.esperar("window.teclas.length >= 7", std::chrono::seconds(10)))
            << c.js("window.teclas").dump();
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
        // The diverted keys were kept from the page's own key events; the desktop did nothing.
        EXPECT_EQ(c.js("window.vistas.filter(k => k === 'Tab' || k === 'KeyD' || "
                       "k === 'MetaLeft')"),
                  json::array());
        EXPECT_TRUE(c.js("document.hasFocus()") == true);
        if (sway) {
            EXPECT_EQ(area_sway(), area_inicial);
        }

        // Capture off: the desktop's shortcuts act, and nothing reaches the page.
        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", false}}),
                  (json{{"ok", nullptr}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.js("(window.vistas = [], 0)");
        teclado->combinar(ALT, TAB);
        if (sway) {
            EXPECT_TRUE(esperar_que([] { return area_sway() == "8"; }, std::chrono::seconds(5)))
                << area_sway();
            teclado->combinar(SUPER, D);
            EXPECT_TRUE(esperar_que([] { return area_sway() == "9"; }, std::chrono::seconds(5)))
                << area_sway();
        } else {
            teclado->combinar(SUPER, D);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(c.js("window.teclas"), esperadas);
        EXPECT_EQ(c.js("window.vistas.filter(k => k === 'Tab' || k === 'KeyD')"), json::array());
        if (sway)
            (void)!std::system("swaymsg -q workspace 1");
    });
}

// sway has the compositor's clipboard interface: text copied by another client while our
// window has no focus reaches the page; text from the agent is what another client pastes.
TEST(ShellAppWayland, ClipboardSemFocoPeloControleDoCompositor) {
    if (compositor() != "sway")
        GTEST_SKIP() << "só o sway tem o controle de clipboard";
    if (!tem_wl_clipboard())
        GTEST_SKIP() << "wl-clipboard ausente (scripts/setup o instala)";
    Cenario c(false);
    c.rodar([](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        ASSERT_TRUE(MONITOR_CLIPBOARD_PRONTO.load());
        c.js(
            "(window.locais = [], window.__TELVIX__.listen('telvix:clipboard-local',"
            " p => window.locais.push(p)).then(() => window.ouvindoClip = true), 0)");
        ASSERT_TRUE(c.esperar("window.ouvindoClip"));
        // Another workspace: our window loses the focus.
        ASSERT_EQ(std::system("swaymsg -q workspace 2"), 0);
        ASSERT_TRUE(c.esperar("!document.hasFocus()", std::chrono::seconds(10)));

        wl_copy("copiado fora ✓");
        ASSERT_TRUE(c.esperar("window.locais.length >= 1", std::chrono::seconds(10)));
        EXPECT_EQ(c.invocar("ler_clipboard", json::object()), (json{{"ok", "copiado fora ✓"}}));

        // Our writes, still without the focus: another client pastes them, and they are
        // not reported back.
        ASSERT_TRUE(gravar_texto_clipboard(c.app(), "do atendente ✓"));
        EXPECT_EQ(wl_paste(), "do atendente ✓");
        EXPECT_EQ(c.invocar("gravar_clipboard", json{{"texto", "pela página"}}),
                  (json{{"ok", true}}));
        EXPECT_EQ(wl_paste(), "pela página");
        wl_copy("marca final");
        ASSERT_TRUE(c.esperar("window.locais.length >= 2", std::chrono::seconds(10)));
        EXPECT_EQ(c.js("window.locais"), json::array({"copiado fora ✓", "marca final"}));
        // Taking the clipboard back lets the last wl-copy end.
        EXPECT_TRUE(gravar_texto_clipboard(c.app(), "fim"));
        (void)!std::system("swaymsg -q workspace 1");
    });
}

// mutter has no clipboard interface for managers: Qt's clipboard, which writes with the serial
// of the focused window's last input. Focused, the write is what another client pastes; with
// the focus on another window it is reported failed, and the clipboard keeps its text.
TEST(ShellAppWayland, ClipboardDoQtSoComFoco) {
    if (compositor() != "mutter")
        GTEST_SKIP() << "o sway tem o controle de clipboard";
    if (!tem_wl_clipboard())
        GTEST_SKIP() << "wl-clipboard ausente (scripts/setup o instala)";
    auto pessoa = teste::PessoaMutter::abrir();
    ASSERT_TRUE(pessoa);
    Cenario c(false);
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        c.app().shell().janela("main")->focar();
        if (!c.esperar("document.hasFocus()", std::chrono::seconds(5)))
            pessoa->clicar(640, 360);
        ASSERT_TRUE(c.esperar("document.hasFocus()")) << "a janela não recebeu o foco";
        // An input event of the person's gives the window a serial to write with (and the
        // headless seat its keyboard, which other clients need to paste).
        pessoa->clicar(640, 360);
        pessoa->tecla(42);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(gravar_texto_clipboard(c.app(), "com foco ✓"));
        EXPECT_EQ(wl_paste(), "com foco ✓");

        // Our window minimised, another one open: the focus is elsewhere.
        auto outra = teste::JanelaWayland::abrir("#3060c0");
        ASSERT_TRUE(outra && outra->pronta());
        c.app().shell().janela("main")->minimizar();
        ASSERT_TRUE(c.esperar("!document.hasFocus()", std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(gravar_texto_clipboard(c.app(), "sem foco"));
        EXPECT_EQ(c.invocar("gravar_clipboard", json{{"texto", "sem foco"}}),
                  (json{{"ok", false}}));
        EXPECT_EQ(wl_paste(), "com foco ✓");
    });
}

// A stalled UI thread never keeps the desktop's shortcuts from the person at the machine: while
// it is stalled the watch lets them go, and Alt+Tab switches on the desktop again.
TEST(ShellAppWayland, InterfaceParadaDevolveOsAtalhosAoDesktop) {
    if (compositor() != "sway")
        GTEST_SKIP() << "a troca de área de trabalho do sway mostra que o desktop agiu";
    auto teclado = Teclado::abrir();
    ASSERT_TRUE(teclado) << "sem meio de teclar neste desktop";
    Cenario c(true);
    c.rodar([&](Cenario& c) {
        ASSERT_NO_FATAL_FAILURE(focar_e_ouvir(c, *teclado));
        const auto area_inicial = area_sway();
        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", true}}),
                  (json{{"ok", nullptr}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        teclado->combinar(ALT, TAB);
        ASSERT_TRUE(c.esperar("window.teclas.length >= 3", std::chrono::seconds(10)));
        ASSERT_EQ(area_sway(), area_inicial);

        std::atomic<bool> parada{true};
        c.app().shell().na_ui([&parada] {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            parada = false;
        });
        // Past the time the watch allows.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        teclado->combinar(ALT, TAB);
        EXPECT_TRUE(esperar_que([] { return area_sway() == "8"; }, std::chrono::seconds(2)))
            << area_sway();
        EXPECT_TRUE(parada.load()) << "a interface voltou antes de o desktop agir";
        ASSERT_TRUE(esperar_que([&] { return !parada.load(); }, std::chrono::seconds(10)));
        (void)!std::system("swaymsg -q workspace 1");
        c.invocar("captura_teclas_ativa", json{{"ativa", false}});
    });
}

// The desktop's shortcuts are held only for our window while it has the focus: another window
// taking it lets them go at once (the inhibitor is destroyed, not left on our window), and the
// focus coming back with capture still on holds them again.
TEST(ShellAppWayland, OutraJanelaComOFocoTemOsAtalhosDeVolta) {
    PedidosAoCompositor pedidos;
    auto teclado = Teclado::abrir();
    ASSERT_TRUE(teclado) << "sem meio de teclar neste desktop";
    Cenario c(true);
    c.rodar([&](Cenario& c) {
        ASSERT_NO_FATAL_FAILURE(focar_e_ouvir(c, *teclado));
        ASSERT_EQ(c.invocar("captura_teclas_ativa", json{{"ativa", true}}),
                  (json{{"ok", nullptr}}));
        ASSERT_TRUE(
            esperar_que([&] { return pedidos.inibidores_vivos() == 1; }, std::chrono::seconds(5)))
            << pedidos.inibidores_vivos();

        auto outra = teste::JanelaWayland::abrir("#3060c0");
        ASSERT_TRUE(outra && outra->pronta());
        if (!c.esperar("!document.hasFocus()", std::chrono::seconds(5)))
            teclado->focar_nossa();  // on mutter: a click on the other window, over ours
        ASSERT_TRUE(c.esperar("!document.hasFocus()", std::chrono::seconds(10)));
        EXPECT_TRUE(
            esperar_que([&] { return pedidos.inibidores_vivos() == 0; }, std::chrono::seconds(2)))
            << "o inibidor ficou na janela sem foco";

        outra.reset();
        if (!c.esperar("document.hasFocus()", std::chrono::seconds(5)))
            teclado->focar_nossa();
        ASSERT_TRUE(c.esperar("document.hasFocus()", std::chrono::seconds(10)));
        EXPECT_TRUE(
            esperar_que([&] { return pedidos.inibidores_vivos() == 1; }, std::chrono::seconds(5)));
        c.invocar("captura_teclas_ativa", json{{"ativa", false}});
        EXPECT_TRUE(
            esperar_que([&] { return pedidos.inibidores_vivos() == 0; }, std::chrono::seconds(2)));
    });
}

// The desktop's sharing dialog opens over the program's window: the person clicking on that
// window while the dialog waits (the natural thing while the window says it is preparing the
// session) leaves the dialog on top, where it can still be answered.
TEST(ShellAppWayland, ODialogoDoDesktopFicaSobreAJanelaDoPrograma) {
    if (compositor() != "mutter")
        GTEST_SKIP() << "só o portal do GNOME mostra o diálogo de compartilhamento";
    auto pessoa = teste::PessoaMutter::abrir();
    ASSERT_TRUE(pessoa);
    Cenario c(false);
    c.rodar([&](Cenario& c) {
        ASSERT_TRUE(c.esperar(PAGINA_PRONTA));
        // The program's window painted one colour, so the person sees where it is: a spot near
        // its left edge, beside where the dialog will open over its middle.
        c.js(
            "(() => { const d = document.createElement('div');"
            " d.style.cssText = 'position:fixed;inset:0;background:#ff00ff;z-index:2147483647';"
            " document.body.appendChild(d); })()");
        std::optional<std::pair<std::uint32_t, std::uint32_t>> nossa;
        for (int i = 0; i < 50 && !nossa; ++i)
            if (auto f = pessoa->olhar(); f)
                for (std::uint32_t x = 0; x + 20 < f->largura && !nossa; ++x)
                    if (f->pixel(x, f->altura / 2) == 0xff00ff &&
                        f->pixel(x + 20, f->altura / 2) == 0xff00ff)
                        nossa = std::pair{x + 10, f->altura / 2};
        ASSERT_TRUE(nossa) << "a janela do programa não apareceu na tela";
        EXPECT_EQ(captura::janela_pai_dialogo().rfind("wayland:", 0), 0u)
            << captura::janela_pai_dialogo();
        auto pedido = std::async(std::launch::async,
                                 [] { return captura::desktop_remoto(std::chrono::seconds(60)); });
        ASSERT_TRUE(pessoa->ve_dialogo(std::chrono::seconds(30))) << "o diálogo não apareceu";
        pessoa->clicar(nossa->first, nossa->second);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_TRUE(pessoa->responder_dialogo(false, false, std::chrono::seconds(5)))
            << "o diálogo ficou atrás da janela do programa";
        if (::testing::Test::HasFailure()) {
            // Out of the way, so the request ends.
            c.app().shell().janela("main")->minimizar();
            pessoa->responder_dialogo(false, false, std::chrono::seconds(10));
        }
        auto r = pedido.get();
        EXPECT_FALSE(r.has_value());
    });
}
