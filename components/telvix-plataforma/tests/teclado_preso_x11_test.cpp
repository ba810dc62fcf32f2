// The shell's hold on the keyboard never keeps it from the person at the machine: it is given
// back while the UI thread is stalled, when the page's renderer dies or the page is reloaded (and
// is not taken again on the next focus), and when the screen saver or locker starts; each seen by
// another X client that tries to take the keyboard, as a screen locker does.
// gtest (through the scenario) before Xlib: Xlib's macros (None, Bool) would break its headers.
#include "shell_cenario.hpp"

#include "../../telvix-captura/tests/apoio/xvfb_privado.hpp"
#include "apoio/tela_x.hpp"

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

using namespace telvix::plataforma;
using teste::Cenario;

namespace {

const char* const CSP =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; "
    "script-src 'self'\">";

ConfigShell config_teclado() {
    ConfigShell c;
    c.nome_produto = "TelvixTeste";
    c.versao = "0";
    c.id_aplicacao = "teste.telvix";
    c.janela.titulo = "teste-teclado";
    c.janela.visivel = true;
    c.janela.maximizada = false;
    c.recursos = teste::recursos_de({
        {"index.html", std::string("<!DOCTYPE html><html><head>") + CSP +
                           "<meta charset=\"utf-8\"><script src=\"app.js\"></script></head>"
                           "<body><p>ok</p></body></html>"},
        {"app.js", "window.appRodou = true;"},
    });
    return c;
}

// Another client of the display: a screen locker's view of the keyboard.
class Outro {
  public:
    Outro() : d_(XOpenDisplay(nullptr)) {}
    ~Outro() {
        if (d_)
            XCloseDisplay(d_);
    }
    Outro(const Outro&) = delete;
    Outro& operator=(const Outro&) = delete;
    bool aberto() const { return d_ != nullptr; }

    // Whether the keyboard can be taken now (given back at once when it could).
    bool pode_tomar_teclado() {
        const int r = XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync,
                                    CurrentTime);
        if (r == GrabSuccess) {
            XUngrabKeyboard(d_, CurrentTime);
            XSync(d_, False);
        }
        return r == GrabSuccess;
    }
    bool esperar_teclado(bool livre, std::chrono::milliseconds limite) {
        const auto ate = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < ate) {
            if (pode_tomar_teclado() == livre)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pode_tomar_teclado() == livre;
    }
    void focar(Window w) {
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
    }
    void protetor(bool ligar) {
        XForceScreenSaver(d_, ligar ? ScreenSaverActive : ScreenSaverReset);
        XSync(d_, False);
    }
    bool tem_protetor() {
        int opcode = 0, evento = 0, erro = 0;
        return XQueryExtension(d_, "MIT-SCREEN-SAVER", &opcode, &evento, &erro);
    }

  private:
    Display* d_;
};

// The renderer processes of this program's web engine: the processes that a zygote of this
// process forked (they keep the zygote's command line).
std::vector<pid_t> renderizadores() {
    auto ler = [](pid_t pid, const char* arquivo) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/" + arquivo);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    auto pai_de = [&](pid_t pid) -> pid_t {
        const auto linha = ler(pid, "stat");
        const auto fim = linha.rfind(')');
        if (fim == std::string::npos)
            return 0;
        std::istringstream in(linha.substr(fim + 2));
        char estado = 0;
        pid_t ppid = 0;
        in >> estado >> ppid;
        return ppid;
    };
    auto zigoto = [&](pid_t pid) {
        return ler(pid, "cmdline").find("--type=zygote") != std::string::npos;
    };
    std::vector<pid_t> r;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto nome = e.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(nome);
        const pid_t pai = pai_de(pid);
        if (pai > 1 && zigoto(pid) && zigoto(pai) && pai_de(pai) == ::getpid())
            r.push_back(pid);
    }
    return r;
}

// The shell on a display of its own, its window focused and the keyboard held for it.
struct TecladoPreso {
    TecladoPreso() : xvfb(new std::optional<XvfbPrivado>(XvfbPrivado::iniciar())) {}
    // Kept until the process ends: the web engine stays connected to the display until then.
    std::optional<XvfbPrivado>* xvfb;

    void prender(Cenario& c, Outro& outro, Window& nossa) {
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        teste::TelaX tela;
        nossa = tela.esperar("teste-teclado");
        ASSERT_NE(nossa, 0u);
        outro.focar(nossa);
        ASSERT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(5)));
        c.shell().prender_teclado(true);
        ASSERT_TRUE(outro.esperar_teclado(false, std::chrono::seconds(10)))
            << "a janela em foco não tomou o teclado";
    }

    // Runs `corpo` on the shell with the keyboard held for its window (skipped without a
    // display).
    void rodar(const std::function<void(Cenario&, Outro&, Window)>& corpo) {
        if (!*xvfb)
            GTEST_SKIP() << "Xvfb indisponível";
        Cenario c(config_teclado());
        c.rodar([&](Cenario& c) {
            Outro outro;
            ASSERT_TRUE(outro.aberto());
            Window nossa = 0;
            prender(c, outro, nossa);
            if (!::testing::Test::HasFatalFailure())
                corpo(c, outro, nossa);
        });
    }
};

}  // namespace

TEST(TecladoPresoX11, InterfaceParadaDevolveOTeclado) {
    TecladoPreso().rodar([](Cenario& c, Outro& outro, Window) {
        // The UI thread stops answering for longer than the watch allows.
        std::atomic<bool> parada{true};
        c.shell().na_ui([&parada] {
            std::this_thread::sleep_for(std::chrono::seconds(6));
            parada = false;
        });
        const auto inicio = std::chrono::steady_clock::now();
        EXPECT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(5)));
        const auto livre_apos = std::chrono::steady_clock::now() - inicio;
        // Given back while the thread was still stalled, and not before the time allowed.
        EXPECT_TRUE(parada.load());
        EXPECT_GE(livre_apos, std::chrono::milliseconds(1500));
        // Once the thread is back, the window still has the focus and capture is still on:
        // the keyboard is held again.
        EXPECT_TRUE(outro.esperar_teclado(false, std::chrono::seconds(15)));
        EXPECT_FALSE(parada.load());
        c.shell().prender_teclado(false);
        EXPECT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(5)));
    });
}

TEST(TecladoPresoX11, RenderizadorMortoDevolveOTecladoENaoVoltaComOFoco) {
    TecladoPreso().rodar([](Cenario&, Outro& outro, Window nossa) {
        const auto pids = renderizadores();
        ASSERT_FALSE(pids.empty()) << "processo da página não encontrado";
        for (pid_t p : pids)
            ::kill(p, SIGKILL);
        EXPECT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(10)));
        // Focused again: the dead page asked for nothing, so the keyboard stays free.
        outro.focar(nossa);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(outro.pode_tomar_teclado());
    });
}

TEST(TecladoPresoX11, ProtetorDeTelaLevaOTecladoEODevolveAoSair) {
    TecladoPreso().rodar([](Cenario& c, Outro& outro, Window nossa) {
        ASSERT_TRUE(outro.tem_protetor()) << "o display não tem a extensão do protetor de tela";

        // The screen saver (or a locker through it) starts: the keyboard is free for it.
        outro.protetor(true);
        EXPECT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(5)));
        // Focused again while it runs: still free.
        outro.focar(nossa);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(outro.pode_tomar_teclado());
        // It ends: capture is still on and the window has the focus, so it is held again.
        outro.protetor(false);
        EXPECT_TRUE(outro.esperar_teclado(false, std::chrono::seconds(10)));
        c.shell().prender_teclado(false);
        EXPECT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(5)));
    });
}

// A page that starts afresh (reloaded) asked for nothing yet: the keyboard is given back at
// once, and the window's focus does not take it again.
TEST(TecladoPresoX11, PaginaRecarregadaDevolveOTeclado) {
    TecladoPreso().rodar([](Cenario& c, Outro& outro, Window nossa) {
        c.js("(window.appRodou = false, location.reload(), 0)");
        EXPECT_TRUE(outro.esperar_teclado(true, std::chrono::seconds(5)))
            << "a página recarregada ficou com o teclado";
        ASSERT_TRUE(c.esperar("document.readyState === 'complete' && window.appRodou"));
        outro.focar(nossa);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(outro.pode_tomar_teclado());
    });
}
