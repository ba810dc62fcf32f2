// Input through the desktop's remote-desktop channel on a real headless mutter desktop (run
// inside tests/wayland/sessao_wayland.sh, monitors 1280x720 and 800x600 beside it): the person
// accepts the sharing dialog with remote interaction on, and watches where the pointer goes.
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/saida_sistema.hpp>

#include "janela_wayland.hpp"
#include "pessoa_mutter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <future>

namespace telvix::input {
namespace {

using namespace std::chrono_literals;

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

TEST(SaidaWayland, OBloqueioDaEntradaLocalERecusadoComMotivoProprio) {
    auto b = criar_bloqueio_sistema();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bloquear(), ERRO_BLOQUEIO_WAYLAND);
    EXPECT_TRUE(b->desktop_entrada_acessivel());
    b->desbloquear();
}

}  // namespace
}  // namespace telvix::input
