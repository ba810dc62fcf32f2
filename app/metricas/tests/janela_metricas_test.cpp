#include "metricas/janela_metricas.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;

namespace {

// The accumulator as the video send task and the input path leave it.
struct AcumuladorFalso final : AcumuladorJanela {
    explicit AcumuladorFalso(const Relogio& r) : relogio(r), inicio(r.agora()) {}
    const Relogio& relogio;
    Relogio::Instante inicio;
    std::uint32_t frames = 0;
    std::uint32_t eventos = 0;
    ContadoresInputJanela input;
    std::vector<std::uint64_t> emitidos;  // descartes of each report
    std::vector<ContadoresInputJanela> input_emitido;
    bool travado = false;

    void com_trava(const std::function<void()>& passo) override {
        travado = true;
        passo();
        travado = false;
    }
    Relogio::Instante inicio_janela() const override {
        EXPECT_TRUE(travado);
        return inicio;
    }
    std::uint32_t frames_enviados() const override { return frames; }
    std::uint32_t eventos_delta() const override { return eventos; }
    ContadoresInputJanela contadores_input() const override {
        EXPECT_TRUE(travado);
        return input;
    }
    void definir_contadores_input(const ContadoresInputJanela& c) override {
        EXPECT_TRUE(travado);
        input = c;
    }
    void emitir_metricas_v2(std::uint64_t descartes) override {
        EXPECT_TRUE(travado);
        emitidos.push_back(descartes);
        input_emitido.push_back(input);
        inicio = relogio.agora();
        frames = eventos = 0;
        input = {};
    }
};

struct JanelaMetricasTeste : ::testing::Test {
    RelogioFalso relogio;
    AcumuladorFalso acumulador{relogio};
    LeituraContadoresInput proxima;
    JanelaMetricas janela{relogio, acumulador, [this] { return std::exchange(proxima, {}); }};

    // Ticks once a second until a report, at most `limite` times; gives the ticks taken.
    int ticks_ate_relatorio(int limite = 60) {
        for (int i = 1; i <= limite; ++i) {
            relogio.avancar(1s);
            if (janela.fechar_janela_metricas(7))
                return i;
        }
        return -1;
    }
};

TEST_F(JanelaMetricasTeste, TelaEstaticaATrintaSegundosAtividadeACinco) {
    acumulador.frames = 9;  // a static screen: fewer than 10 writes, no input
    EXPECT_EQ(ticks_ate_relatorio(), 30);
    EXPECT_EQ(acumulador.emitidos, std::vector<std::uint64_t>{7});

    acumulador.frames = 10;  // live video
    EXPECT_EQ(ticks_ate_relatorio(), 5);

    acumulador.eventos = 1;  // any input message
    EXPECT_EQ(ticks_ate_relatorio(), 5);

    // activity that appears late in a window closes it at the next tick past 5 s
    relogio.avancar(12s);
    EXPECT_FALSE(janela.fechar_janela_metricas(0));  // 12 s idle: below 30
    acumulador.eventos = 2;
    EXPECT_TRUE(janela.fechar_janela_metricas(0));
}

TEST_F(JanelaMetricasTeste, ContadoresDeInputSaoIncorporadosACadaTick) {
    proxima = {4, 2, 1};
    relogio.avancar(1s);
    EXPECT_FALSE(janela.fechar_janela_metricas(0));
    proxima = {3, 5, std::numeric_limits<std::uint64_t>::max()};
    relogio.avancar(1s);
    EXPECT_FALSE(janela.fechar_janela_metricas(0));
    EXPECT_EQ(acumulador.input,
              (ContadoresInputJanela{4, 7, std::numeric_limits<std::uint64_t>::max()}));
    // the counters read at the reporting tick are in that window
    acumulador.eventos = 1;
    proxima = {9, 1, 0};
    relogio.avancar(3s);
    EXPECT_TRUE(janela.fechar_janela_metricas(0));
    ASSERT_EQ(acumulador.input_emitido.size(), 1u);
    EXPECT_EQ(acumulador.input_emitido[0],
              (ContadoresInputJanela{9, 8, std::numeric_limits<std::uint64_t>::max()}));
}

TEST_F(JanelaMetricasTeste, RelogioQueVoltouContaZero) {
    acumulador.inicio = relogio.agora() + 100s;
    acumulador.eventos = 1;
    EXPECT_FALSE(janela.fechar_janela_metricas(0));
}

}  // namespace
