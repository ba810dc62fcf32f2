// The desktop's sharing dialog is asked for over the program's window, against a portal on a
// private bus (see portal_falso.hpp): the window the program names at that moment is the
// parent the Start request carries; with no window shown, none.
#include "apoio/portal_falso.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/janela_dialogo.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace telvix::captura {
namespace {

using namespace std::chrono_literals;

std::mutex g_m;
std::string g_janela;

void mostrar_janela(std::string j) {
    std::lock_guard g(g_m);
    g_janela = std::move(j);
}

TEST(JanelaDialogo, OPedidoAoDesktopLevaAJanelaDoProgramaComoPai) {
    auto& portal = teste::PortalFalso::iniciar();
    ASSERT_TRUE(JANELA_PAI_DIALOGO.definir([] {
        std::lock_guard g(g_m);
        return g_janela;
    }));
    std::shared_ptr<DesktopRemoto> anterior;
    for (const std::string janela : {"wayland:4f1e0c2a-9d", "x11:3a00007", ""}) {
        SCOPED_TRACE(janela);
        mostrar_janela(janela);
        // Each case on a session of its own: the desktop ended the last one.
        portal.encerrar_sessoes();
        for (int i = 0; i < 100 && anterior && anterior->ativo(); ++i)
            std::this_thread::sleep_for(20ms);
        portal.esquecer_chamadas();
        auto d = desktop_remoto(5s);
        ASSERT_TRUE(d.has_value()) << d.error().texto();
        anterior = *d;
        std::vector<std::string> inicios;
        for (const auto& c : portal.chamadas())
            if (c.rfind("Start", 0) == 0)
                inicios.push_back(c);
        EXPECT_EQ(inicios, std::vector<std::string>{"Start janela=" + janela});
    }
    JANELA_PAI_DIALOGO.limpar_para_testes();
}

}  // namespace
}  // namespace telvix::captura
