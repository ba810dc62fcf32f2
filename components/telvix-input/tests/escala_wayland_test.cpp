// A monitor at scale 2 on a headless mutter desktop that scales (its windows and the portal in
// the desktop's units, a monitor's pictures in its pixels: 2560x1440 shown as 1280x720). Run
// alone in a session of its own (ctest telvix_input_escala_wayland, one 2560x1440 monitor): the
// agent gets the whole monitor in its pixels, and the pointer lands on the very pixel the agent
// points at, odd ones included.
#include <telvix/captura/duplicacao.hpp>
#include <telvix/captura/monitor.hpp>
#include <telvix/input/injetor.hpp>
#include <telvix/input/saida_sistema.hpp>

#include "monitores_mutter.hpp"
#include "pessoa_mutter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

namespace telvix::input {
namespace {

using namespace std::chrono_literals;
namespace ip = input_proto;

// Position 0..65535 over the monitor of the centre of pixel `p` of a side `tamanho`.
std::uint16_t centro(std::int64_t p, std::int64_t tamanho) {
    return static_cast<std::uint16_t>(((2 * p + 1) * 65536 + 2 * tamanho - 1) / (2 * tamanho));
}

TEST(EscalaWayland, OMonitorInteiroEmPixelsEOPonteiroNoPixelExato) {
    const char* monitores = std::getenv("TELVIX_WL_MONITORES");
    if (!monitores || std::string(monitores) != "2560x1440")
        GTEST_SKIP() << "só na sessão de um monitor 2560x1440 (telvix_input_escala_wayland)";
    ASSERT_TRUE(teste::configurar_monitores({{0, 0, 2.0, 0}}));
    auto pessoa = teste::PessoaMutter::abrir();
    ASSERT_TRUE(pessoa);
    pessoa->definir_escala(2);

    auto pedido = std::async(std::launch::async, [] { return criar_saida_sistema(); });
    ASSERT_TRUE(pessoa->responder_dialogo(true, true));
    auto saida = pedido.get();
    ASSERT_TRUE(saida.has_value()) << saida.error().texto();

    // The monitor as the agent is told of it, and as it is captured: whole, in its pixels.
    EXPECT_EQ(listar_monitores(), (std::vector<RetanguloMonitor>{{0, 0, 2560, 1440}}));
    const auto v = (*saida)->desktop_virtual();
    EXPECT_EQ(v.largura, 2560);
    EXPECT_EQ(v.altura, 1440);
    auto lista = captura::listar_monitores();
    ASSERT_TRUE(lista.has_value());
    ASSERT_EQ(lista->size(), 1u);
    EXPECT_EQ((*lista)[0].retangulo, (captura::Retangulo{0, 0, 2560, 1440}));
    {
        auto d = captura::abrir_duplicacao(0);
        ASSERT_TRUE(d.has_value()) << d.error().texto();
        std::optional<captura::Quadro> q;
        const auto fim = std::chrono::steady_clock::now() + 20s;
        while (!q && std::chrono::steady_clock::now() < fim) {
            auto e = (*d)->proximo_quadro(100ms);
            ASSERT_TRUE(e.has_value()) << e.error().texto();
            if (*e && std::holds_alternative<captura::Redimensionado>(**e))
                ADD_FAILURE() << "a captura começou num tamanho que não era o das imagens";
            if (*e)
                if (auto* quadro = std::get_if<captura::Quadro>(&**e))
                    q = std::move(*quadro);
        }
        ASSERT_TRUE(q);
        EXPECT_EQ(q->largura, 2560u);
        EXPECT_EQ(q->altura, 1440u);
    }

    // The agent points at pixels of the picture; the pointer stands on each.
    InjetorInput inj(*saida, RetanguloMonitor{0, 0, 2560, 1440});
    for (auto [x, y] : {std::pair{333, 445}, {1281, 719}, {0, 0}, {2559, 1439}, {1700, 1101}}) {
        ASSERT_TRUE(inj.injetar(ip::MouseMove{centro(x, 2560), centro(y, 1440)}));
        std::optional<std::pair<std::int32_t, std::int32_t>> onde;
        for (int i = 0; i < 25 && onde != std::pair{x, y}; ++i)
            onde = pessoa->ponteiro();
        EXPECT_EQ(onde, (std::pair{x, y}));
    }
}

}  // namespace
}  // namespace telvix::input
