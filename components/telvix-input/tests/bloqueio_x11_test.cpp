// The input lock on a real X server: the physical devices are taken from their masters and
// given back, while XTest input keeps landing, and a process killed while locking gives them
// back too. Xvfb's own keyboard and pointer are the physical devices here; it has no way to
// make them press anything on their own, so what is checked is that the server holds them
// detached (their events drive no cursor and no focus) while XTest input still arrives, and
// keys that XTest makes on Xvfb's own keyboard stand for that keyboard's presses.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's headers.
#include <gtest/gtest.h>

#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/injetor.hpp>
#include <telvix/input/saida_sistema.hpp>

#include "janela_teste_x11.hpp"
#include "teclado_fisico_x11.hpp"
#include "xvfb_privado.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <map>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ip = telvix::input_proto;
using namespace telvix::input;

namespace {

class BloqueioX11Teste : public ::testing::Test {
  protected:
    void SetUp() override {
        obs_ = XOpenDisplay(xvfb_.nome().empty() ? nullptr : xvfb_.nome().c_str());
        ASSERT_NE(obs_, nullptr) << "sem display X";
        auto s = criar_saida_sistema(xvfb_.nome());
        ASSERT_TRUE(s) << s.error().texto();
        saida_ = *s;
        const auto ms = listar_monitores(xvfb_.nome());
        ASSERT_FALSE(ms.empty());
        monitor_ = ms.front();
        janela_ = teste::abrir_janela_focada(obs_, 0, 0, KeyPressMask | KeyReleaseMask);
    }
    void TearDown() override {
        saida_.reset();
        if (obs_) {
            XDestroyWindow(obs_, janela_);
            XCloseDisplay(obs_);
        }
    }

    // Whether each slave device is attached to its master (and enabled), by name.
    std::map<std::string, bool> escravos() {
        std::map<std::string, bool> r;
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(obs_, XIAllDevices, &n);
        for (int i = 0; i < n; ++i)
            if (info[i].use == XISlaveKeyboard || info[i].use == XISlavePointer ||
                info[i].use == XIFloatingSlave)
                r[info[i].name] = info[i].use != XIFloatingSlave && info[i].enabled;
        XIFreeDeviceInfo(info);
        return r;
    }

    teste::XvfbPrivado xvfb_;
    Display* obs_ = nullptr;
    Window janela_ = 0;
    std::shared_ptr<SaidaInput> saida_;
    RetanguloMonitor monitor_;
};

bool eh_xtest(const std::string& nome) {
    return nome.find("XTEST") != std::string::npos;
}

TEST_F(BloqueioX11Teste, SoltaOsFisicosMantemOXtestEDevolveTudo) {
    const auto antes = escravos();
    std::size_t fisicos = 0;
    for (const auto& [nome, ativo] : antes) {
        EXPECT_TRUE(ativo) << nome;
        fisicos += eh_xtest(nome) ? 0 : 1;
    }
    ASSERT_GT(fisicos, 0u) << "o servidor X não tem dispositivo físico para bloquear";

    auto bloqueio = criar_bloqueio_sistema(xvfb_.nome());
    ASSERT_EQ(bloqueio->bloquear(), 0u);
    EXPECT_TRUE(bloqueio->desktop_entrada_acessivel());
    for (const auto& [nome, ativo] : escravos())
        EXPECT_EQ(ativo, eh_xtest(nome)) << nome;

    InjetorInput inj(saida_, monitor_);
    ASSERT_TRUE(inj.injetar(ip::Key{0x1E, true, false}));
    ASSERT_TRUE(inj.injetar(ip::Key{0x1E, false, false}));
    EXPECT_EQ(teste::contar_teclas(obs_), 1);

    bloqueio->desbloquear();
    EXPECT_EQ(escravos(), antes);

    // Dropping a lock that is still armed gives the devices back too.
    ASSERT_EQ(bloqueio->bloquear(), 0u);
    EXPECT_NE(escravos(), antes);
    bloqueio.reset();
    EXPECT_EQ(escravos(), antes);
}

// A process that dies holding the lock (no destructor, no unlock) gives the devices back: the
// user is never left without the machine's own keyboard and mouse.
TEST_F(BloqueioX11Teste, ProcessoMortoComATravaDevolveOsDispositivos) {
    const auto antes = escravos();
    int canal[2];
    ASSERT_EQ(pipe(canal), 0);
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that crashed
        auto bloqueio = criar_bloqueio_sistema(xvfb_.nome());
        const std::uint32_t r = bloqueio->bloquear();
        (void)!write(canal[1], &r, sizeof r);
        for (;;)
            pause();
    }
    close(canal[1]);
    std::uint32_t r = 1;
    ASSERT_EQ(read(canal[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    close(canal[0]);
    EXPECT_EQ(r, 0u);
    EXPECT_NE(escravos(), antes);
    kill(filho, SIGKILL);
    waitpid(filho, nullptr, 0);
    // the server ends the dead client's grabs as it notices the closed connection
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (escravos() != antes && std::chrono::steady_clock::now() < limite)
        usleep(20000);
    EXPECT_EQ(escravos(), antes);
}

// A key and a button held as the lock engages do not stay down: the taken devices' masters
// let them go (here XTest holds them, as Xvfb's own devices cannot press anything).
TEST_F(BloqueioX11Teste, TeclaEBotaoPresosSaoSoltosAoBloquear) {
    const KeyCode a = XKeysymToKeycode(obs_, XK_a);
    XTestFakeKeyEvent(obs_, a, True, CurrentTime);
    XTestFakeButtonEvent(obs_, 1, True, CurrentTime);
    XSync(obs_, False);
    auto presos = [&] {
        char teclas[32] = {};
        XQueryKeymap(obs_, teclas);
        Window r = 0, f = 0;
        int x = 0, y = 0, jx = 0, jy = 0;
        unsigned mascara = 0;
        XQueryPointer(obs_, DefaultRootWindow(obs_), &r, &f, &x, &y, &jx, &jy, &mascara);
        return std::pair<bool, bool>{(teclas[a / 8] & (1 << (a % 8))) != 0,
                                     (mascara & Button1Mask) != 0};
    };
    ASSERT_EQ(presos(), std::make_pair(true, true));

    auto bloqueio = criar_bloqueio_sistema(xvfb_.nome());
    ASSERT_EQ(bloqueio->bloquear(), 0u);
    EXPECT_EQ(presos(), std::make_pair(false, false));
    bloqueio->desbloquear();
}

// A device another program holds is refused as a whole: nothing stays locked.
TEST_F(BloqueioX11Teste, DispositivoAgarradoPorOutroRecusaSemBloquear) {
    const auto antes = escravos();
    const int alvo = teste::teclado_fisico(obs_).first;
    ASSERT_GE(alvo, 0);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mascara{alvo, sizeof bits, bits};
    ASSERT_EQ(XIGrabDevice(obs_, alvo, DefaultRootWindow(obs_), CurrentTime, 0, XIGrabModeAsync,
                           XIGrabModeAsync, False, &mascara),
              GrabSuccess);
    XSync(obs_, False);
    const auto agarrado = escravos();

    auto bloqueio = criar_bloqueio_sistema(xvfb_.nome());
    EXPECT_EQ(bloqueio->bloquear(), ERRO_BLOQUEIO_OCUPADO);
    EXPECT_EQ(escravos(), agarrado);
    XIUngrabDevice(obs_, alvo, CurrentTime);
    XSync(obs_, False);
    EXPECT_EQ(escravos(), antes);
}

// A device that comes while locked (here Xvfb's keyboard, disabled when the lock engaged and
// enabled again meanwhile, as a keyboard plugged in would be) is taken too, and given back
// with the rest.
TEST_F(BloqueioX11Teste, DispositivoQueChegaDuranteATravaTambemEBloqueado) {
    const auto [teclado, nome] = teste::teclado_fisico(obs_);
    ASSERT_GE(teclado, 0);
    const Atom habilitado = XInternAtom(obs_, "Device Enabled", False);
    auto habilitar = [&](unsigned char v) {
        XIChangeProperty(obs_, teclado, habilitado, XA_INTEGER, 8, PropModeReplace, &v, 1);
        XSync(obs_, False);
    };
    const auto antes = escravos();
    habilitar(0);

    auto bloqueio = criar_bloqueio_sistema(xvfb_.nome());
    ASSERT_EQ(bloqueio->bloquear(), 0u);
    EXPECT_EQ(bloqueio->incluir_novos(), 0u);  // nothing came yet
    habilitar(1);
    EXPECT_TRUE(escravos()[nome]) << "habilitado e ligado ao mestre antes de ser incluído";
    // the server's notice reaches the lock's own connection shortly after
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (escravos()[nome] && std::chrono::steady_clock::now() < limite) {
        EXPECT_EQ(bloqueio->incluir_novos(), 0u);
        usleep(10'000);
    }
    for (const auto& [d, ativo] : escravos())
        EXPECT_EQ(ativo, eh_xtest(d)) << d;

    bloqueio->desbloquear();
    EXPECT_EQ(escravos(), antes);
}

// Ctrl+Alt+Del on the machine's own keyboard ends the lock's hold (the way back the person at
// the machine always has); the same keys injected for the agent do not.
TEST_F(BloqueioX11Teste, CtrlAltDelNoTecladoFisicoEncerraOInjetadoNao) {
    const int teclado = teste::teclado_fisico(obs_).first;
    ASSERT_GE(teclado, 0);
    const auto antes = escravos();

    auto bloqueio = criar_bloqueio_sistema(xvfb_.nome());
    ASSERT_EQ(bloqueio->bloquear(), 0u);

    // The agent's Ctrl+Alt+Del lands on the client like any other keys.
    InjetorInput inj(saida_, monitor_);
    for (bool down : {true, false})
        for (auto [sc, ext] : {std::pair{0x1D, false}, {0x38, false}, {0x53, true}})
            ASSERT_TRUE(inj.injetar(ip::Key{static_cast<std::uint16_t>(sc), down, ext}));
    XSync(obs_, False);
    EXPECT_TRUE(bloqueio->desktop_entrada_acessivel());
    EXPECT_NE(escravos(), antes);

    // The same keys from the machine's own keyboard.
    ASSERT_TRUE(teste::teclas_fisicas(obs_, teclado, {XK_Control_L, XK_Alt_L, XK_Delete}, true));
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bloqueio->desktop_entrada_acessivel() && std::chrono::steady_clock::now() < limite)
        usleep(10'000);
    EXPECT_FALSE(bloqueio->desktop_entrada_acessivel());
    EXPECT_FALSE(bloqueio->sessao_perdida());  // taken back by the person, not a lost display

    // The owner gives the devices back, and the keys come up on the keyboard itself.
    bloqueio->desbloquear();
    EXPECT_EQ(escravos(), antes);
    teste::teclas_fisicas(obs_, teclado, {XK_Delete, XK_Alt_L, XK_Control_L}, false);

    // A new lock starts without the old sequence.
    ASSERT_EQ(bloqueio->bloquear(), 0u);
    EXPECT_TRUE(bloqueio->desktop_entrada_acessivel());
    bloqueio->desbloquear();
}

TEST(BloqueioX11, DisplayQueSomeEncerraComoSessaoPerdida) {
    teste::XvfbPrivado xvfb;
    ASSERT_FALSE(xvfb.nome().empty());
    auto bloqueio = criar_bloqueio_sistema(xvfb.nome());
    ASSERT_EQ(bloqueio->bloquear(), 0u);
    ASSERT_TRUE(bloqueio->desktop_entrada_acessivel());
    EXPECT_FALSE(bloqueio->sessao_perdida());
    xvfb.encerrar();
    EXPECT_FALSE(bloqueio->desktop_entrada_acessivel());
    EXPECT_TRUE(bloqueio->sessao_perdida());
    bloqueio->desbloquear();
}

TEST(BloqueioX11, SemDisplayRecusaSemBloquear) {
    auto bloqueio = criar_bloqueio_sistema(":987654");
    EXPECT_EQ(bloqueio->bloquear(), ERRO_BLOQUEIO_SEM_DISPLAY);
    EXPECT_FALSE(bloqueio->desktop_entrada_acessivel());
    EXPECT_TRUE(bloqueio->sessao_perdida());
}

}  // namespace
