// Input through the desktop's remote-desktop channel on a real headless mutter desktop (run
// inside tests/wayland/sessao_wayland.sh, monitors 1280x720 and 800x600 beside it): the person
// accepts the sharing dialog with remote interaction on, and watches where the pointer goes; a
// native Wayland window on the first monitor says which buttons, wheel turns and keys it got.
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/injetor.hpp>
#include <telvix/input/saida_sistema.hpp>

#include "janela_wayland.hpp"
#include "pessoa_mutter.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace telvix::input {
namespace {

using namespace std::chrono_literals;
namespace ip = input_proto;

constexpr RetanguloMonitor kPrimeiro{0, 0, 1280, 720};

teste::PessoaMutter& pessoa() {
    static auto p = teste::PessoaMutter::abrir();
    if (!p)
        std::abort();
    return *p;
}

std::shared_ptr<SaidaInput>& saida() {
    static std::shared_ptr<SaidaInput> s;
    return s;
}

// The absolute position (0..65535 over the virtual desktop) of pixel `p` of a side `tamanho`.
std::int32_t absoluto(std::int32_t p, std::int32_t tamanho) {
    return static_cast<std::int32_t>(std::lround(p * 65535.0 / (tamanho - 1)));
}

TEST(SaidaWayland, APessoaPermiteOControleEOInjetorUsaODesktopRemoto) {
    auto pedido = std::async(std::launch::async, [] { return criar_saida_sistema(); });
    ASSERT_TRUE(pessoa().responder_dialogo(true, true));
    auto s = pedido.get();
    ASSERT_TRUE(s.has_value()) << s.error().texto();
    saida() = *s;
    const auto v = saida()->desktop_virtual();
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.largura, 2080);
    EXPECT_EQ(v.altura, 720);
    EXPECT_EQ(listar_monitores(),
              (std::vector<RetanguloMonitor>{{0, 0, 1280, 720}, {1280, 0, 2080, 600}}));
}

TEST(SaidaWayland, OPonteiroCaiNoPixelExatoDoMonitor) {
    ASSERT_TRUE(saida());
    auto janela = teste::JanelaWayland::abrir("#ff0000");
    ASSERT_TRUE(janela && janela->pronta());
    const std::array<std::pair<std::int32_t, std::int32_t>, 3> pontos{
        {{333, 444}, {0, 0}, {1279, 719}}};
    for (auto [x, y] : pontos) {
        const EventoInput mover[] = {
            EventoMouse{absoluto(x, 2080), absoluto(y, 720), 0, MOUSE_MOVE | MOUSE_ABSOLUTE}};
        ASSERT_EQ(saida()->enviar(mover), 1u);
        std::optional<std::pair<std::int32_t, std::int32_t>> onde;
        for (int i = 0; i < 25 && onde != std::pair{x, y}; ++i)
            onde = pessoa().ponteiro();
        EXPECT_EQ(onde, (std::pair{x, y}));
    }
}

// Position 0..65535 over the first monitor of the centre of pixel `p` of a side `tamanho`.
std::uint16_t centro(std::int64_t p, std::int64_t tamanho) {
    return static_cast<std::uint16_t>(((2 * p + 1) * 65536 + 2 * tamanho - 1) / (2 * tamanho));
}

// The next `n` things the window got (its focus changes left out), each within `espera`.
std::vector<std::string> recebido(teste::JanelaWayland& j, std::size_t n,
                                  std::chrono::milliseconds espera = 5s) {
    std::vector<std::string> r;
    while (r.size() < n) {
        auto l = j.linha(espera);
        if (!l)
            break;
        if (*l != "foco")
            r.push_back(*l);
    }
    return r;
}

// Anything else the window got within `espera`, its focus changes left out.
std::vector<std::string> resto(teste::JanelaWayland& j, std::chrono::milliseconds espera = 500ms) {
    std::vector<std::string> r;
    while (auto l = j.linha(espera))
        if (*l != "foco")
            r.push_back(*l);
    return r;
}

// The window over the whole first monitor as the person sees it, under the pointer, with
// nothing of its own start left to read.
std::unique_ptr<teste::JanelaWayland> janela_sob_o_ponteiro(InjetorInput& inj) {
    auto j = teste::JanelaWayland::abrir("#00ff00");
    if (!j || !j->pronta())
        return nullptr;
    auto cobre = [](const teste::Foto& f) {
        return f.largura == 1280 && f.altura == 720 && f.pixel(0, 0) == 0x00ff00 &&
               f.pixel(1279, 719) == 0x00ff00;
    };
    std::optional<teste::Foto> f;
    for (int i = 0; i < 50 && !(f && cobre(*f)); ++i)
        f = pessoa().olhar();
    if (!f || !cobre(*f))
        return nullptr;
    if (!inj.injetar(ip::MouseMove{centro(100, 1280), centro(200, 720)}))
        return nullptr;
    resto(*j);
    return j;
}

TEST(SaidaWayland, BotoesRodaETeclasChegamAJanelaNaOrdemEnviada) {
    ASSERT_TRUE(saida());
    InjetorInput inj(saida(), kPrimeiro);
    auto janela = janela_sob_o_ponteiro(inj);
    ASSERT_TRUE(janela);
    const ip::MensagemInput enviadas[] = {
        ip::MouseButton{0, true},     // left click
        ip::MouseButton{0, false},    //
        ip::MouseButton{1, true},     // right click
        ip::MouseButton{1, false},    //
        ip::MouseButton{2, true},     // middle
        ip::MouseButton{2, false},    //
        ip::MouseButton{3, true},     // X1 (back)
        ip::MouseButton{3, false},    //
        ip::MouseButton{4, true},     // X2 (forward)
        ip::MouseButton{4, false},    //
        ip::MouseWheel{120, 0},       // one click away from the person
        ip::MouseWheel{-240, 0},      // two toward: the desktop gives them one by one
        ip::MouseWheel{0, 120},       // one to the right
        ip::MouseWheel{60, 0},        // half a click: nothing yet
        ip::MouseWheel{60, 0},        // ... the other half
        ip::Key{0x2A, true, false},   // left Shift held
        ip::Key{0x1E, true, false},   // A
        ip::Key{0x1E, false, false},  //
        ip::Key{0x2A, false, false},  // Shift let go
        ip::Key{0x1E, true, false},   // a
        ip::Key{0x1E, false, false},  //
        ip::Key{0x48, true, true},    // Up (extended)
        ip::Key{0x48, false, true},   //
    };
    for (const auto& m : enviadas)
        ASSERT_TRUE(inj.injetar(m));
    // A key held past the keyboard's repeat delay, then let go.
    ASSERT_TRUE(inj.injetar(ip::Key{0x30, true, false}));  // B
    std::this_thread::sleep_for(800ms);
    ASSERT_TRUE(inj.injetar(ip::Key{0x30, false, false}));

    const std::vector<std::string> esperado{
        "botao desce 272 100 200",
        "botao sobe 272 100 200",
        "botao desce 273 100 200",
        "botao sobe 273 100 200",
        "botao desce 274 100 200",
        "botao sobe 274 100 200",
        "botao desce 275 100 200",
        "botao sobe 275 100 200",
        "botao desce 276 100 200",
        "botao sobe 276 100 200",
        "roda 0 120",
        "roda 0 -120",
        "roda 0 -120",
        "roda -120 0",
        "roda 0 120",
        "tecla desce 42 0xffe1",
        "tecla desce 30 0x41 A",
        "tecla sobe 30 0x41",
        "tecla sobe 42 0xffe1",
        "tecla desce 30 0x61 a",
        "tecla sobe 30 0x61",
        "tecla desce 103 0xff52",
        "tecla sobe 103 0xff52",
        "tecla desce 48 0x62 b",
        "tecla sobe 48 0x62",
    };
    EXPECT_EQ(recebido(*janela, esperado.size()), esperado);
    EXPECT_EQ(resto(*janela), std::vector<std::string>{});
}

TEST(SaidaWayland, OQueOInjetorSeguravaESoltoQuandoEleAcaba) {
    ASSERT_TRUE(saida());
    std::unique_ptr<teste::JanelaWayland> janela;
    {
        InjetorInput inj(saida(), kPrimeiro);
        janela = janela_sob_o_ponteiro(inj);
        ASSERT_TRUE(janela);
        ASSERT_TRUE(inj.injetar(ip::Key{0x1D, true, false}));  // left Ctrl
        ASSERT_TRUE(inj.injetar(ip::Key{0x2E, true, false}));  // C
        ASSERT_TRUE(inj.injetar(ip::MouseButton{0, true}));
        ASSERT_EQ(recebido(*janela, 3),
                  (std::vector<std::string>{"tecla desce 29 0xffe3", "tecla desce 46 0x63",
                                            "botao desce 272 100 200"}));
    }
    EXPECT_EQ(recebido(*janela, 3),
              (std::vector<std::string>{"tecla sobe 29 0xffe3", "tecla sobe 46 0x63",
                                        "botao sobe 272 100 200"}));
    EXPECT_EQ(resto(*janela), std::vector<std::string>{});
}

// What the agent typed last reaches the desktop although the program ends right after it: the
// desktop session is closed only once its last input was taken. The typing and the end are
// another process of these tests (the case below, run alone), with a desktop session of its
// own that the person allows as any other.
constexpr std::pair<std::uint16_t, const char*> kDigitadas[] = {
    {0x14, "0x74 t"}, {0x12, "0x65 e"}, {0x26, "0x6c l"},
    {0x2F, "0x76 v"}, {0x17, "0x69 i"}, {0x2D, "0x78 x"},
};

TEST(SaidaWayland, DISABLED_DigitaESaiEmSeguida) {
    auto s = criar_saida_sistema();
    ASSERT_TRUE(s.has_value()) << s.error().texto();
    // The person's window has the focus again once the dialog is gone.
    std::this_thread::sleep_for(2s);
    InjetorInput inj(*s, kPrimeiro);
    for (int vez = 0; vez < 2; ++vez)
        for (auto [sc, _] : kDigitadas) {
            ASSERT_TRUE(inj.injetar(ip::Key{sc, true, false}));
            ASSERT_TRUE(inj.injetar(ip::Key{sc, false, false}));
        }
    // The program ends here, its desktop session with it.
}

TEST(SaidaWayland, OQueFoiDigitadoChegaAindaQueOProgramaSaiaLogoDepois) {
    ASSERT_TRUE(saida());
    InjetorInput inj(saida(), kPrimeiro);
    auto janela = janela_sob_o_ponteiro(inj);
    ASSERT_TRUE(janela);
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        execl("/proc/self/exe", "saida_wayland", "--gtest_also_run_disabled_tests",
              "--gtest_filter=SaidaWayland.DISABLED_DigitaESaiEmSeguida",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool respondeu = pessoa().responder_dialogo(true, true);
    if (respondeu) {
        std::this_thread::sleep_for(500ms);
        pessoa().clicar(640, 360);  // the window, focused again
    }
    int status = -1;
    for (int i = 0; i < 300 && waitpid(filho, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(100ms);
    if (waitpid(filho, &status, WNOHANG) == 0) {
        kill(filho, SIGKILL);
        waitpid(filho, &status, 0);
    }
    ASSERT_TRUE(respondeu);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "o outro processo falhou";
    std::vector<std::string> esperado;
    for (int vez = 0; vez < 2; ++vez)
        for (auto [sc, resto] : kDigitadas) {
            const std::string codigo = std::to_string(sc);  // the kernel's code is the scan code
            const std::string sym = std::string(resto).substr(0, 4);
            esperado.push_back("tecla desce " + codigo + " " + resto);
            esperado.push_back("tecla sobe " + codigo + " " + sym);
        }
    std::vector<std::string> teclas;
    for (const auto& l : recebido(*janela, 40, 3s))
        if (l.rfind("tecla", 0) == 0)
            teclas.push_back(l);
    EXPECT_EQ(teclas, esperado);
}

TEST(SaidaWayland, OBloqueioDaEntradaLocalERecusadoComMotivoProprio) {
    auto b = criar_bloqueio_sistema();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bloquear(), ERRO_BLOQUEIO_WAYLAND);
    EXPECT_TRUE(b->desktop_entrada_acessivel());
    b->desbloquear();
}

}  // namespace
}  // namespace telvix::input
