// Exclusive control on a real X server, as the client's session runs it: the lock takes the
// machine's own keyboard and mouse, and Ctrl+Alt+Del pressed on that keyboard ends it by
// itself, the devices back at once, the agent and the page told of the secure desktop. Keys
// that XTest makes on Xvfb's own keyboard stand for that keyboard's presses.
#include <gtest/gtest.h>

#include "../../../components/telvix-captura/tests/apoio/xvfb_privado.hpp"
#include "../../../components/telvix-input/tests/teclado_fisico_x11.hpp"
#include "trava/controle_exclusivo.hpp"

#include <telvix/input/saida_sistema.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <X11/keysym.h>

#include <chrono>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using nlohmann::json;

namespace {

// The physical devices the lock holds float, detached from their masters.
int flutuantes(Display* d) {
    int n = 0;
    int r = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i)
        r += info[i].use == XIFloatingSlave ? 1 : 0;
    XIFreeDeviceInfo(info);
    return r;
}

TEST(ControleExclusivoX11, CtrlAltDelNoTecladoDoClienteEncerraATravaEAvisaOsDoisLados) {
    auto xvfb = XvfbPrivado::iniciar();
    if (!xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    Display* obs = XOpenDisplay(nullptr);
    ASSERT_NE(obs, nullptr);
    const int teclado = input::teste::teclado_fisico(obs).first;
    ASSERT_GE(teclado, 0);

    std::vector<json> agente;
    std::vector<std::string> pagina;
    RelogioFalso relogio;  // the heartbeat never runs out here
    PortasControleExclusivo p;
    p.enviar = [&](std::string t) -> boost::asio::awaitable<bool> {
        agente.push_back(json::parse(t));
        co_return true;
    };
    p.emitir = [&](std::string_view e) { pagina.emplace_back(e); };
    p.iniciar_trava = [&](std::optional<input::RetanguloMonitor> m) {
        DependenciasTrava d;
        d.criar_bloqueio = [] { return input::criar_bloqueio_sistema(); };
        d.criar_saida = []() -> std::shared_ptr<input::SaidaInput> {
            auto s = input::criar_saida_sistema();
            return s ? *s : nullptr;
        };
        d.relogio = &relogio;
        return iniciar_trava(m, std::move(d));
    };
    p.desktop_entrada_acessivel = [] { return true; };
    p.relogio = &relogio;
    ControleExclusivo c(std::move(p));
    boost::asio::io_context io;
    auto rodar = [&](boost::asio::awaitable<void> a) {
        boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
        io.run();
        io.restart();
    };

    rodar(c.tratar_exclusivo({{"t", "exclusivo"}, {"on", true}}));
    ASSERT_EQ(agente, (std::vector<json>{{{"t", "exclusivo"}, {"on", true}}}));
    EXPECT_EQ(pagina, (std::vector<std::string>{"telvix:trava_inicio"}));
    EXPECT_GT(flutuantes(obs), 0);
    agente.clear();
    pagina.clear();

    ASSERT_TRUE(
        input::teste::teclas_fisicas(obs, teclado, {XK_Control_L, XK_Alt_L, XK_Delete}, true));
    // The lock gives the devices back by itself, before the session looks.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (flutuantes(obs) > 0 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(flutuantes(obs), 0);
    for (int i = 0; i < 500 && agente.empty(); ++i) {
        rodar(c.vigiar_trava());
        if (agente.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(agente, (std::vector<json>{{{"t", "exclusivo_caiu"}, {"motivo", "ctrl_alt_del"}}}));
    EXPECT_EQ(pagina, (std::vector<std::string>{"telvix:trava_fim"}));
    EXPECT_FALSE(c.trava_local_ativa());

    input::teste::teclas_fisicas(obs, teclado, {XK_Delete, XK_Alt_L, XK_Control_L}, false);
    XCloseDisplay(obs);
}

}  // namespace
