// The fallback engine with a scripted screen copy and encoder on a manual clock.
#include "pipeline/motor_gdi.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

namespace {

// The screen the fake copies read: monitor sizes, what is shown, and scripted failures.
struct TelaFalsa {
    // Keyed by monitor index. A test edits the map to add monitors or change their sizes.
    std::map<std::uint64_t, captura::TamanhoTela> monitores{{0, {64, 48}}};
    // Fills every byte of a copy, so changing it is how a test makes the screen change; left
    // alone, the screen is static.
    std::uint8_t conteudo = 1;
    int falhas_pendentes = 0;
    // Counts attempts, failed ones included, and lives here rather than in the capture so that it
    // survives reopenings.
    int copias = 0;
    int aberturas = 0;
    int limite_copias = 40;                 // the pipeline is stopped after this many
    std::function<void(int copia)> a_cada;  // runs before each copy, with its number (from 1)
};

// One opened capture of a TelaFalsa monitor. It keeps references to the screen and the controls,
// so both must outlive it, while the script and counters stay shared between successive captures.
class CapturaFalsa final : public captura::CapturaGdi {
  public:
    CapturaFalsa(TelaFalsa& t, std::uint64_t indice, ControlesPipeline& c)
        : tela_(t), controles_(c) {
        monitor_.indice = indice;
        // at() throws for an unknown index, so the opener checks that the monitor exists before
        // building this object.
        origem_ = t.monitores.at(indice);
        monitor_.retangulo = {0, 0, origem_.largura, origem_.altura};
    }
    captura::ResultadoCaptura<std::span<const std::uint8_t>> capturar_gdi() override {
        // The order matters: the hook runs before the content is read and before a failure is
        // returned, so it can alter this very copy and also sees the failed attempts.
        ++tela_.copias;
        if (tela_.a_cada)
            tela_.a_cada(tela_.copias);
        // The stop is requested during the copy, which still returns its result, so the last
        // picture can be encoded too.
        if (tela_.copias >= tela_.limite_copias)
            controles_.parar = true;
        if (tela_.falhas_pendentes > 0) {
            --tela_.falhas_pendentes;
            return std::unexpected(captura::ErroCaptura::sistema("BitBlt", 6, "falhou"));
        }
        // The returned span points into this buffer, so it is valid only until the next copy or
        // the end of this object.
        pixels_.assign(std::size_t(origem_.largura) * std::size_t(origem_.altura) * 4,
                       tela_.conteudo);
        return std::span<const std::uint8_t>(pixels_);
    }
    captura::TamanhoTela origem() const override { return origem_; }
    std::optional<captura::TamanhoTela> tamanho_atual() override {
        // Looks at the live map, unlike origem(), which keeps the size seen at opening; a
        // difference between them is how a resize or a lost monitor shows up.
        auto it = tela_.monitores.find(monitor_.indice);
        if (it == tela_.monitores.end())
            return std::nullopt;
        return it->second;
    }
    const captura::MonitorCaptura& monitor() const override { return monitor_; }

  private:
    TelaFalsa& tela_;
    ControlesPipeline& controles_;
    captura::MonitorCaptura monitor_;
    captura::TamanhoTela origem_;
    std::vector<std::uint8_t> pixels_;
};

struct BancadaGdi : BancadaMotor {
    TelaFalsa tela;
    std::vector<Duracao> sonos;

    BancadaGdi() { controles->perfil_latencia = 1; }

    ResultadoMotor executar_gdi(std::string_view motivo = "encode") {
        CanaisMotor canais{pedido, fila.first, controles, quadro_em_voo};
        ServicosMotor s = servicos();
        // Sleeping only moves the manual clock, so seconds of engine time pass at once and each
        // wait can be checked by length.
        s.dormir = [this](Duracao d) {
            sonos.push_back(d);
            relogio.avancar(d);
        };
        s.abrir_captura_gdi = [this](std::optional<std::uint64_t> m)
            -> captura::ResultadoCaptura<std::unique_ptr<captura::CapturaGdi>> {
            // Counted before the lookup, so refused openings count as well.
            ++tela.aberturas;
            // With no monitor requested, index 0 is opened.
            const std::uint64_t i = m.value_or(0);
            if (!tela.monitores.contains(i))
                return std::unexpected(captura::ErroCaptura::output_nao_encontrado(i));
            return std::make_unique<CapturaFalsa>(tela, i, *controles);
        };
        return executar_motor_gdi(canais, s, motivo);
    }
};

}  // namespace

TEST(MotorGdi, InicioLimitaA10FpsEImpoeAltura540) {
    BancadaGdi b;
    b.tela.monitores = {{0, {1920, 1080}}};
    b.tela.limite_copias = 21;
    b.tela.a_cada = [&](int n) {
        b.tela.conteudo = static_cast<std::uint8_t>(n);  // every copy differs
        if (n == 5)
            b.controles->fps = 60;  // raised later: still no more than 10 a second
    };
    ASSERT_TRUE(b.executar_gdi("codec_init"));
    EXPECT_EQ(b.controles->teto_fps.load(), 10u);
    EXPECT_EQ(b.controles->altura_alvo.load(), 540u);
    EXPECT_TRUE(b.controles->limites_impostos.load());
    ASSERT_EQ(b.encoders.criados.size(), 1u);
    // 1080 lines reduced to 540 is a factor of 2, so the width goes from 1920 to 960; the rate is
    // the cap of 10.
    EXPECT_EQ(b.encoders.criados[0], (encode::ConfigEncoder{960, 540, 3'000'000, 10}));
    // 21 changed copies, 100 ms apart (the last turn's wait included), all encoded.
    EXPECT_EQ(b.pacotes().size(), 21u);
    EXPECT_EQ(b.relogio.agora() - (Instante{} + std::chrono::hours(1)), 2100ms);
    EXPECT_EQ(b.telemetria.de("motor_captura_fallback")[0].detalhes,
              (nlohmann::json{{"de", "dxgi"}, {"motivo", "codec_init"}, {"para", "gdi"}}));
    EXPECT_EQ(b.controles->estado_motor.motor.load(), kMotorGdi);
}

TEST(MotorGdi, TelaParadaPulsaPorSegundoComUmRefreshComBoost) {
    LogGravado log;
    BancadaGdi b;
    b.tela.limite_copias = 40;  // 4 s without a change
    ASSERT_TRUE(b.executar_gdi());
    // With copies every 100 ms, packets fall at 0, 500, 1500, 2500 and 3500 ms; the next would be
    // due at 4500 ms, after the 40 copies end.
    const auto pacotes = b.pacotes();
    // The first copy, the refresh 500 ms later, then one heartbeat a second after it.
    ASSERT_EQ(pacotes.size(), 5u);
    EXPECT_TRUE(pacotes[0].chave);
    EXPECT_TRUE(pacotes[1].chave);
    EXPECT_EQ(pacotes[1].instante_captura - pacotes[0].instante_captura, 500ms);
    EXPECT_EQ(pacotes[2].instante_captura - pacotes[1].instante_captura, 1000ms);
    EXPECT_FALSE(pacotes[2].chave);
    // The refresh doubles the 3'000'000 target for its key frame and then restores it, so exactly
    // two changes reach the encoder.
    EXPECT_EQ(b.encoders.bitrates, (std::vector<std::uint32_t>{6'000'000, 3'000'000}));
    EXPECT_EQ(log.contar("refresh de qualidade (gdi)"), 1u);
}

TEST(MotorGdi, FalhasDeCopiaEsperamEmProgressaoEReabremACaptura) {
    BancadaGdi b;
    b.tela.falhas_pendentes = 8;
    b.tela.limite_copias = 12;
    b.tela.a_cada = [&](int n) { b.tela.conteudo = static_cast<std::uint8_t>(n); };
    ASSERT_TRUE(b.executar_gdi());
    // Only the first eight sleeps are failure waits; later ones pace the four good copies. The
    // wait doubles from 50 ms and stops at 1000 ms, where 1600 ms would come next.
    std::vector<Duracao> esperas(b.sonos.begin(), b.sonos.begin() + 8);
    EXPECT_EQ(esperas,
              (std::vector<Duracao>{50ms, 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms, 1000ms}));
    // The first opening plus one reopening after each of the 8 failures.
    EXPECT_EQ(b.tela.aberturas, 9);
    // The streak gives a single failure event, not eight, and its length is told once by the
    // recovery event.
    EXPECT_EQ(b.telemetria.de("captura_gdi_falhou").size(), 1u);
    const auto recuperada = b.telemetria.de("captura_gdi_recuperada");
    ASSERT_EQ(recuperada.size(), 1u);
    EXPECT_EQ(recuperada[0].detalhes["falhas"], 8);
    const auto pacotes = b.pacotes();
    ASSERT_FALSE(pacotes.empty());
    EXPECT_TRUE(pacotes[0].chave);
}

// Pins the limit from both sides: ten encoding failures in a row are survived, the eleventh ends
// the engine with the encoder's error.
TEST(MotorGdi, OnzeFalhasDeCodificacaoEncerramDezSaoSuperadas) {
    for (const int falhas : {10, 11}) {
        BancadaGdi b;
        b.encoders.falhas_pendentes = falhas;
        b.tela.a_cada = [&](int n) { b.tela.conteudo = static_cast<std::uint8_t>(n); };
        auto r = b.executar_gdi();
        if (falhas == 11) {
            ASSERT_FALSE(r);
            ASSERT_NE(r.error().encoder(), nullptr);
            EXPECT_EQ(r.error().encoder()->contexto(), "ProcessInput");
        } else {
            EXPECT_TRUE(r);
            EXPECT_FALSE(b.pacotes().empty());
            // The first encoder plus a new one after each of the 10 failures.
            EXPECT_EQ(b.encoders.criados.size(), 11u);
        }
    }
}

TEST(MotorGdi, AlturaNovaValeNoRelatorioSeguinte) {
    BancadaGdi b;
    b.controles->altura_alvo = 48;
    // 60 copies at 10 a second last 6 s, enough to pass the 5 s report at which the new height
    // takes effect.
    b.tela.limite_copias = 60;
    b.tela.a_cada = [&](int n) {
        b.tela.conteudo = static_cast<std::uint8_t>(n);
        if (n == 3)
            b.controles->altura_alvo = 24;
    };
    ASSERT_TRUE(b.executar_gdi());
    ASSERT_EQ(b.encoders.criados.size(), 2u);
    EXPECT_EQ(b.encoders.criados[1].altura, 24u);
    // Halving the height from 48 to 24 halves the width from 64 to 32, keeping the proportions.
    EXPECT_EQ(b.encoders.criados[1].largura, 32u);
    // Frames of the old size went on until the 5 s report.
    std::size_t antes = 0;
    const Instante inicio = Instante{} + std::chrono::hours(1);
    // Counts the packets captured in the first 5 s: one each 100 ms from 0 to 4900 ms makes 50, so
    // the change neither came early nor cost a frame.
    for (const auto& p : b.pacotes())
        antes += p.instante_captura < inicio + 5s;
    EXPECT_EQ(antes, 50u);
}

TEST(MotorGdi, TrocaDeMonitorValeOuEhRecusadaEOMonitorMostradoSegueOCopiado) {
    BancadaGdi b;
    b.tela.monitores = {{0, {64, 48}}, {1, {32, 24}}};
    b.tela.limite_copias = 12;
    b.tela.a_cada = [&](int n) {
        // Requested during the third copy, which still comes from monitor 0; the content is
        // static, so copies two and three yield no packet and the next one is 300 ms after the
        // first.
        if (n == 3)
            b.controles->monitor_solicitado = 1;
        if (n == 6)
            b.controles->monitor_solicitado = 5;  // no such monitor
    };
    ASSERT_TRUE(b.executar_gdi());
    EXPECT_EQ(b.controles->monitor_atual.load(), 1u);
    // The refused request for 5 is replaced by 1, the monitor really being copied, and 5 is kept
    // apart as the refused one.
    EXPECT_EQ(b.controles->monitor_solicitado.load(), 1u);
    EXPECT_EQ(b.controles->monitor_recusado.load(), 5);
    ASSERT_EQ(b.encoders.criados.size(), 2u);
    EXPECT_EQ(b.encoders.criados[1].largura, 32u);
    // The first frame of the new monitor (the fourth copy) is a key frame.
    const auto pacotes = b.pacotes();
    ASSERT_GE(pacotes.size(), 2u);
    EXPECT_TRUE(pacotes[1].chave);
    EXPECT_EQ(pacotes[1].instante_captura - pacotes[0].instante_captura, 300ms);

    // A monitor that cannot be copied at the start gives way to the primary one, and the
    // sessions are told which one is shown.
    BancadaGdi c;
    // The session asks for monitor 2, but the default screen has only monitor 0.
    c.definir_pedido({"s", 2, 3'000'000, 30});
    c.controles->perfil_latencia = 1;
    c.tela.limite_copias = 3;
    ASSERT_TRUE(c.executar_gdi());
    EXPECT_EQ(c.controles->monitor_atual.load(), 0u);
    EXPECT_EQ(c.controles->monitor_solicitado.load(), 0u);
}

TEST(MotorGdi, HashMudaComQualquerByteInclusiveNaSobra) {
    std::vector<std::uint8_t> a(19, 7);
    const std::uint64_t base = hash_quadro(a);
    // Empty input is accepted and has a fixed hash.
    EXPECT_EQ(hash_quadro({}), 0xcbf29ce484222325u);
    // 19 bytes are two groups of 8 and 3 left over: 0 and 7 are the ends of the first group, 8
    // starts the second, and 18 is the last leftover byte.
    for (std::size_t i : {0u, 7u, 8u, 18u}) {
        auto b = a;
        // Flips a single bit, the smallest change a frame can have.
        b[i] ^= 1;
        EXPECT_NE(hash_quadro(b), base) << i;
    }
}
