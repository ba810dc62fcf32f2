// The wheel through the desktop portal's remote-desktop calls, against a portal on a private
// bus (see portal_falso.hpp): one click of the agent's wheel is one notch on the client's
// desktop. A step of the portal is a notch on GNOME; KDE Plasma 5's portal makes a step a tenth
// of one, so a click goes there as ten steps.
#include "../../telvix-captura/tests/apoio/portal_falso.hpp"
#include "../src/linux/backends.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/input/injetor.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace telvix::input {
namespace {

using namespace std::chrono_literals;
namespace ip = input_proto;

void definir(const char* nome, const char* valor) {
    if (valor)
        ::setenv(nome, valor, 1);
    else
        ::unsetenv(nome);
}

TEST(RodaPortal, UmCliqueDaRodaEUmEntalheNoDesktop) {
    auto& portal = teste::PortalFalso::iniciar();
    struct Caso {
        const char* desktop;
        const char* versao_kde;
        std::vector<std::string> esperado;
    };
    const std::vector<std::string> um_a_um{"NotifyPointerAxisDiscrete 0 -1",
                                           "NotifyPointerAxisDiscrete 0 2",
                                           "NotifyPointerAxisDiscrete 1 1"};
    const std::vector<std::string> dez_a_dez{"NotifyPointerAxisDiscrete 0 -10",
                                             "NotifyPointerAxisDiscrete 0 20",
                                             "NotifyPointerAxisDiscrete 1 10"};
    const Caso casos[] = {
        {"GNOME", nullptr, um_a_um}, {"ubuntu:GNOME", nullptr, um_a_um}, {"KDE", "5", dez_a_dez},
        {"KDE", nullptr, dez_a_dez}, {"X-Cinnamon:KDE", "5", dez_a_dez}, {"KDE", "6", um_a_um},
    };
    std::shared_ptr<captura::DesktopRemoto> anterior;
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.desktop) + " " + (caso.versao_kde ? caso.versao_kde : "-"));
        definir("XDG_CURRENT_DESKTOP", caso.desktop);
        definir("KDE_SESSION_VERSION", caso.versao_kde);
        // Each case on a session of its own: the desktop ended the last one.
        portal.encerrar_sessoes();
        for (int i = 0; i < 100 && anterior && anterior->ativo(); ++i)
            std::this_thread::sleep_for(20ms);
        auto saida = wayland::criar_saida_sistema();
        ASSERT_TRUE(saida.has_value()) << saida.error().texto();
        auto sessao = captura::desktop_remoto(5s);
        ASSERT_TRUE(sessao.has_value());
        anterior = *sessao;
        portal.esquecer_chamadas();
        {
            InjetorInput inj(*saida, RetanguloMonitor{0, 0, 1280, 720});
            ASSERT_TRUE(inj.injetar(ip::MouseWheel{120, 0}));   // one click away from the person
            ASSERT_TRUE(inj.injetar(ip::MouseWheel{-240, 0}));  // two toward
            ASSERT_TRUE(inj.injetar(ip::MouseWheel{0, 60}));    // half a click to the right
            ASSERT_TRUE(inj.injetar(ip::MouseWheel{0, 60}));    // ... the other half
        }
        ASSERT_TRUE(portal.esperar("NotifyPointerAxisDiscrete 1", 5s));
        std::vector<std::string> roda;
        for (const auto& c : portal.chamadas())
            if (c.rfind("NotifyPointerAxis", 0) == 0)
                roda.push_back(c);
        EXPECT_EQ(roda, caso.esperado);
    }
}

}  // namespace
}  // namespace telvix::input
