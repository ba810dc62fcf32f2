// The learned ceiling through the real file: one session learns it, the next one starts there.
#include "controle_transporte/teto_rede_arquivo.hpp"
#include "host/imagem_config.hpp"
#include "host/tests/imagem_config_apoio.hpp"
#include "lib/pastas_dados.hpp"
#include "lib/tests/pastas_isoladas.hpp"
#include "metricas/tests/apoio_metricas.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono;

namespace {

// Drives image-config sessions with scripted performance reports on a fake clock, and checks what
// the learned ceiling leaves on disk and what a later session takes from it. The sessions of a
// test share the fixture's clock, pipeline and ceiling file, so state passes from one to the next
// through that file. A ceiling is learned by alternating bad and good reports, with the session's
// wait run down between them.
constexpr std::int64_t kAgora = 1'800'000'000;

struct TetoArquivoTeste : ::testing::Test {
    // Declared first, so the isolated folders exist before the ceiling file object is built and
    // outlive it.
    teste::PastasIsoladas pastas;
    RelogioFalso relogio{system_clock::time_point{seconds{kAgora}}};
    TetoRedeArquivo arquivo{relogio};
    teste_imagem::PipelineFalso pipeline;
    EstatisticasLatencia latencia;
    teste_metricas::CanalGravado canal;
    std::shared_ptr<std::atomic<bool>> keyframe = std::make_shared<std::atomic<bool>>(false);

    std::unique_ptr<ImagemConfigSessao> nova_sessao() {
        auto s = std::make_unique<ImagemConfigSessao>(
            relogio, pipeline, arquivo, latencia,
            LigacoesImagemConfig{keyframe, keyframe, nullptr, nullptr, canal.enviar(), nullptr,
                                 nullptr});
        // The hint is applied after construction; a starting level above 0 comes from this step.
        s->aplicar_dica_rede();
        return s;
    }
    void feedback(ImagemConfigSessao& s, bool bom, int vezes) {
        PerfFeedback f;
        f.ativo = true;
        f.rtt_ms = 10;
        f.buffer_ms = 20;
        // Good and bad reports differ only here: 0 or 5 newly dropped frames, with the same delay
        // and buffer.
        f.frames_descartados_delta = bom ? 0 : 5;
        for (int i = 0; i < vezes; ++i) {
            teste_metricas::rodar([&] { return s.tratar_perf_feedback(f); });
            relogio.avancar(1s);
        }
    }
    void passar_espera(ImagemConfigSessao& s) {
        PerfFeedback neutra;
        neutra.ativo = true;
        neutra.buffer_ms = 100;
        // Ends only once the session's wait reaches 0; each pass gives one neutral report and one
        // second.
        while (s.controle().espera > 0) {
            teste_metricas::rodar([&] { return s.tratar_perf_feedback(neutra); });
            relogio.avancar(1s);
        }
    }
    void aprender_teto(ImagemConfigSessao& s) {
        feedback(s, false, 2);
        passar_espera(s);
        feedback(s, false, 2);
        for (int i = 0; i < 2; ++i) {
            passar_espera(s);
            feedback(s, true, 20);
            passar_espera(s);
            feedback(s, false, 2);
        }
    }
};

TEST_F(TetoArquivoTeste, TetoAprendidoFicaNoArquivoEAProximaSessaoComecaNele) {
    auto primeira = nova_sessao();
    EXPECT_EQ(primeira->controle().nivel, 0);
    aprender_teto(*primeira);
    ASSERT_EQ(texto_motivo(primeira->controle().motivo), "teto_aprendido");
    const auto escrito = teste::PastasIsoladas::ler(caminho_teto_rede());
    ASSERT_TRUE(escrito);
    // Only the level is compared, because the stamp after it depends on how far the lessons moved
    // the clock.
    EXPECT_EQ(escrito->substr(0, 2), "2;");

    auto segunda = nova_sessao();
    EXPECT_EQ(segunda->controle().nivel, 2);
    EXPECT_EQ(texto_motivo(segunda->controle().motivo), "dica_rede");
}

TEST_F(TetoArquivoTeste, CarimboVencidoOuNoFuturoNaoDaDica) {
    // One second past a day, or 60 seconds ahead, leaves level 0; exactly 86400 seconds old still
    // gives level 3.
    for (std::int64_t carimbo : {kAgora - 86401, kAgora + 60}) {
        teste::PastasIsoladas::escrever(caminho_teto_rede(), "3;" + std::to_string(carimbo));
        EXPECT_EQ(nova_sessao()->controle().nivel, 0) << carimbo;
    }
    teste::PastasIsoladas::escrever(caminho_teto_rede(), "3;" + std::to_string(kAgora - 86400));
    EXPECT_EQ(nova_sessao()->controle().nivel, 3);
}

TEST_F(TetoArquivoTeste, SessaoQueNaoEDonaDaImagemNaoEscreve) {
    pipeline.dono = false;
    auto s = nova_sessao();
    aprender_teto(*s);
    // Proves the ceiling was learned in memory, so the absent file isn't just a lesson that
    // failed.
    ASSERT_EQ(texto_motivo(s->controle().motivo), "teto_aprendido");
    EXPECT_FALSE(teste::PastasIsoladas::ler(caminho_teto_rede()));
}

}  // namespace
