// Control allowed after a view-only share, on a real headless mutter desktop with its portal and
// PipeWire (run inside tests/wayland/sessao_wayland.sh, monitors 1280x720 and 800x600 beside
// it; each test in a process of its own). The person clicks Share with remote interaction left
// off: the capture runs and the injection sink exists but sends nothing. The desktop is asked
// again and the person turns the switch on: keys land in a native window through the new
// session. With the same monitors the first session's picture goes on; with other monitors the
// first session is closed and its capture starts again on the new one, asking nobody.
#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/duplicacao.hpp>
#include <telvix/captura/monitor.hpp>
#include <telvix/input/saida_sistema.hpp>

#include "janela_wayland.hpp"
#include "pessoa_mutter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <string_view>

namespace telvix {
namespace {

using namespace std::chrono_literals;

teste::PessoaMutter& pessoa() {
    return teste::pessoa_do_desktop();
}

// What the capture gives until a picture comes: that picture, an error, or nothing in `prazo`.
captura::ResultadoCaptura<std::optional<captura::Quadro>> proximo_quadro(
    captura::DuplicacaoDxgi& d, std::chrono::milliseconds prazo = 5s) {
    const auto fim = std::chrono::steady_clock::now() + prazo;
    while (std::chrono::steady_clock::now() < fim) {
        auto e = d.proximo_quadro(100ms);
        if (!e)
            return std::unexpected(e.error());
        if (*e)
            if (auto* q = std::get_if<captura::Quadro>(&**e))
                return std::optional(std::move(*q));
    }
    return std::optional<captura::Quadro>();
}

std::uint32_t pixel(const captura::Quadro& q, std::uint32_t x, std::uint32_t y) {
    const auto* p = q.textura.bytes().data() + (std::size_t{y} * q.largura + x) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Pictures until one shows `cor` at the middle of the monitor (a window may take a while).
bool mostra(captura::DuplicacaoDxgi& d, std::uint32_t cor) {
    const auto fim = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < fim) {
        auto q = proximo_quadro(d, 500ms);
        if (!q)
            return false;
        if (*q && pixel(**q, 640, 360) == cor)
            return true;
    }
    return false;
}

// The key's lines the window reports within `espera`, its focus changes left out.
std::vector<std::string> teclas_recebidas(teste::JanelaWayland& j,
                                          std::chrono::milliseconds espera) {
    std::vector<std::string> r;
    while (auto l = j.linha(espera))
        if (l->starts_with("tecla "))
            r.push_back(*l);
    return r;
}

// The key A pressed and let go, as the session's injector hands it to the sink.
std::uint32_t tecla_a(input::SaidaInput& s) {
    const input::EventoInput desce = input::EventoTeclado{0x1E, input::TECLA_SCANCODE};
    const input::EventoInput sobe =
        input::EventoTeclado{0x1E, input::TECLA_SCANCODE | input::TECLA_SOLTA};
    return s.enviar(std::span(&desce, 1)) + s.enviar(std::span(&sobe, 1));
}

// The session the person shared with control left off (every monitor), its capture of the
// first monitor with a picture of `cor`, and the injection sink, which sends nothing then.
struct SoVer {
    std::shared_ptr<captura::DesktopRemoto> sessao;
    std::unique_ptr<captura::DuplicacaoDxgi> captura;
    std::shared_ptr<input::SaidaInput> saida;
    std::unique_ptr<teste::JanelaWayland> janela;
};

SoVer compartilhar_so_a_tela() {
    SoVer r;
    auto lista = std::async(std::launch::async, [] { return captura::listar_monitores(); });
    EXPECT_TRUE(pessoa().responder_dialogo(true, false));
    auto l = lista.get();
    EXPECT_TRUE(l && l->size() == 2u);
    r.sessao = captura::desktop_remoto_atual();
    if (!r.sessao)
        return r;
    EXPECT_FALSE(r.sessao->aceita_entrada());
    auto d = captura::abrir_duplicacao(0);
    EXPECT_TRUE(d.has_value()) << d.error().texto();
    auto saida = input::criar_saida_sistema();
    EXPECT_TRUE(saida.has_value()) << saida.error().texto();
    if (!d || !saida)
        return r;
    r.captura = std::move(*d);
    r.saida = std::move(*saida);
    EXPECT_FALSE(r.saida->controle_permitido());
    r.janela = teste::JanelaWayland::abrir("#d83c8c");
    EXPECT_TRUE(r.janela && r.janela->pronta());
    EXPECT_TRUE(mostra(*r.captura, 0xd83c8c));
    EXPECT_EQ(tecla_a(*r.saida), 0u);
    if (r.janela) {
        EXPECT_EQ(teclas_recebidas(*r.janela, 1s), std::vector<std::string>{});
    }
    return r;
}

// The desktop asked again; the person turns the switch on, and chooses every monitor again or
// only the one the dialog offers.
captura::ResultadoCaptura<std::shared_ptr<captura::DesktopRemoto>> permitir_controle(
    bool todos_os_monitores) {
    auto pedido =
        std::async(std::launch::async, [] { return captura::pedir_controle_desktop_remoto(); });
    EXPECT_TRUE(pessoa().responder_dialogo(true, true, 30s, todos_os_monitores));
    return pedido.get();
}

// A new window (it has the focus the dialog took) gets the key A through the sink.
void teclas_chegam(input::SaidaInput& saida, std::unique_ptr<teste::JanelaWayland>& janela) {
    EXPECT_TRUE(saida.controle_permitido());
    EXPECT_EQ(tecla_a(saida), 2u);
    EXPECT_EQ(teclas_recebidas(*janela, 2s),
              (std::vector<std::string>{"tecla desce 30 0x61 a", "tecla sobe 30 0x61"}));
}

// Only GNOME's portal asks the person and offers remote input; on other desktops there is
// nobody to answer it here.
class ControleRemotoWayland : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* c = std::getenv("TELVIX_WL_COMPOSITOR");
        if (!c || std::string_view(c) != "mutter")
            GTEST_SKIP() << "só o portal do GNOME pergunta à pessoa pelo controle remoto";
    }
};

TEST_F(ControleRemotoWayland, ComOsMesmosMonitoresAImagemSegueEAsTeclasChegam) {
    auto v = compartilhar_so_a_tela();
    ASSERT_TRUE(v.captura && v.saida && v.janela);
    auto nova = permitir_controle(true);
    ASSERT_TRUE(nova.has_value()) << nova.error().texto();
    EXPECT_TRUE((*nova)->aceita_entrada());
    EXPECT_EQ(captura::desktop_remoto_atual(), *nova);
    EXPECT_EQ(v.sessao->sucessora(), *nova);
    EXPECT_TRUE(v.sessao->ativo()) << "the first session is kept: its picture goes on";

    v.janela = teste::JanelaWayland::abrir("#2ca02c");
    ASSERT_TRUE(v.janela && v.janela->pronta());
    EXPECT_TRUE(mostra(*v.captura, 0x2ca02c));
    teclas_chegam(*v.saida, v.janela);
}

TEST_F(ControleRemotoWayland, ComOutrosMonitoresACapturaRecomecaNaSessaoNovaSemPerguntar) {
    auto v = compartilhar_so_a_tela();
    ASSERT_TRUE(v.captura && v.saida && v.janela);
    auto nova = permitir_controle(false);
    ASSERT_TRUE(nova.has_value()) << nova.error().texto();
    ASSERT_EQ((*nova)->fluxos().size(), 1u);
    EXPECT_FALSE(v.sessao->ativo()) << "the first session, with another monitor, is closed";

    // Its capture ends as lost (to be opened again), not as stopped, and opens again on the new
    // session without asking anyone.
    captura::ResultadoCaptura<std::optional<captura::Quadro>> q;
    for (int i = 0; i < 20 && (q = proximo_quadro(*v.captura, 250ms)).has_value(); ++i) {
    }
    ASSERT_FALSE(q.has_value()) << "the capture of the closed session goes on";
    EXPECT_EQ(q.error().tipo, captura::ErroCaptura::Tipo::AccessLost) << q.error().texto();
    auto reaberta = std::async(std::launch::async, [] { return captura::abrir_duplicacao(0); });
    ASSERT_EQ(reaberta.wait_for(10s), std::future_status::ready) << "the person was asked again";
    auto d = reaberta.get();
    ASSERT_TRUE(d.has_value()) << d.error().texto();
    // The picture now comes from the monitor the person chose this time.
    const auto& r = (*nova)->fluxos()[0].retangulo;
    auto quadro = proximo_quadro(**d);
    ASSERT_TRUE(quadro && *quadro);
    EXPECT_EQ((*quadro)->largura, static_cast<std::uint32_t>(r.largura()));
    EXPECT_EQ((*quadro)->altura, static_cast<std::uint32_t>(r.altura()));
    v.janela = teste::JanelaWayland::abrir("#2ca02c");
    ASSERT_TRUE(v.janela && v.janela->pronta());
    teclas_chegam(*v.saida, v.janela);
}

}  // namespace
}  // namespace telvix
