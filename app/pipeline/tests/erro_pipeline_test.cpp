/*
 * Checks how pipeline errors are classified and worded, and what the capture thread reports when
 * its engine ends. A capture or encoder error is wrapped in one pipeline error, from which the
 * stage, category and context are derived. The thread tests pass in a small engine that returns an
 * error, throws or succeeds, then read the recorded log and telemetry. Those three endings must
 * stay distinct: one closing event, one panic event, or nothing at all.
 */
#include "pipeline/erro_pipeline.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"
#include "pipeline/thread_captura.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;
using captura::ErroCaptura;
using encode::ErroEncoder;

TEST(ErroPipeline, ClassificacaoPorTipoEPassoQueFalhou) {
    struct Caso {
        ErroPipeline erro;
        ClassificacaoErro esperado;
    };
    // The same step name can be classed differently by error type: MFStartup gives "captura" from
    // the capture side but "criar_encoder" from the encoder side. The third value is filled only
    // for system errors, with the name of the failed step; "dirty rects" and "x" are details of
    // other error kinds, so they leave it empty.
    const Caso casos[] = {
        {ErroCaptura::sistema("AcquireNextFrame", 5), {"poll", "dxgi", "AcquireNextFrame"}},
        {ErroCaptura::sistema("CreateTexture2D", 5), {"copiar_frame", "dxgi", "CreateTexture2D"}},
        {ErroCaptura::sistema("DuplicateOutput", 5), {"abrir_captura", "dxgi", "DuplicateOutput"}},
        {ErroCaptura::sistema("MFStartup", 5), {"captura", "dxgi", "MFStartup"}},
        {ErroCaptura::output_nao_encontrado(2),
         {"enumeracao_monitor", "monitor_indisponivel", std::nullopt}},
        {ErroCaptura::access_denied(), {"abrir_captura", "acesso_negado", std::nullopt}},
        {ErroCaptura::metadata_invalida("dirty rects"), {"poll", "dxgi", std::nullopt}},
        {ErroEncoder::nenhum_encoder(), {"criar_encoder", "media_foundation", std::nullopt}},
        {ErroEncoder::saida_invalida("x"), {"encode", "formato_invalido", std::nullopt}},
        {ErroEncoder::sistema("VideoProcessorBlt", 1),
         {"conversao_nv12", "media_foundation", "VideoProcessorBlt"}},
        {ErroEncoder::sistema("CreateTexture2D NV12", 1),
         {"conversao_nv12", "media_foundation", "CreateTexture2D NV12"}},
        {ErroEncoder::sistema("ProcessOutput", 1), {"encode", "media_foundation", "ProcessOutput"}},
        {ErroEncoder::sistema("set_bitrate", 1), {"bitrate", "media_foundation", "set_bitrate"}},
        {ErroEncoder::sistema("MFStartup", 1), {"criar_encoder", "media_foundation", "MFStartup"}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(classificar_erro_pipeline(c.erro), c.esperado) << c.erro.texto();
}

TEST(ErroPipeline, Textos) {
    EXPECT_EQ(ErroPipeline(ErroEncoder::nenhum_encoder()).texto(),
              "nenhum encoder H.264 encontrado");
    EXPECT_EQ(ErroPipeline(ErroEncoder::saida_invalida("x")).texto(),
              "saída inválida do encoder: x");
    // A system error's text puts the message before the numeric code, which is shown in decimal.
    EXPECT_EQ(ErroPipeline(ErroCaptura::sistema("AcquireNextFrame", 11, "falhou")).texto(),
              "erro do sistema em 'AcquireNextFrame': falhou (11)");
    EXPECT_EQ(ErroPipeline(ErroCaptura::access_lost()).texto(),
              "duplicação de desktop perdida (recriar)");
}

namespace {

// Keeps the log and telemetry recorders alive around one run, so a test can inspect them after the
// engine has ended. Each scenario uses its own instance, which keeps the counts of one run out of
// the next.
struct FimDaThread {
    LogGravado log;
    TelemetriaGravada telemetria;

    void executar(MotorPipeline motor) {
        PedidoPipeline pedido{"sessao-1", 2, 3'000'000, 30};
        auto controles = std::make_shared<ControlesPipeline>(pedido);
        // The request names monitor 2, so a report that confused the current monitor with the
        // initial one would show equal numbers and fail the comparisons below.
        controles->monitor_atual = 1;  // a switch happened
        // Only the sending end is handed over. The receiver stays here so that the end of the
        // queue can be observed once the engine's side is released.
        auto [tx, rx] = criar_fila<PacoteVideo>(8);
        ServicosMotor s;
        s.telemetria = telemetria.enviar();
        executar_thread_captura(
            CanaisMotor{pedido, std::move(tx), controles, std::make_shared<std::atomic<bool>>()}, s,
            motor);
        EXPECT_TRUE(rx.terminou());  // the thread let go of the packet queue
    }
};

}  // namespace

TEST(ThreadCaptura, ErroDoMotorEhRelatadoUmaVez) {
    FimDaThread f;
    f.executar([](CanaisMotor&, const ServicosMotor&) -> ResultadoMotor {
        return std::unexpected(ErroPipeline(ErroCaptura::sistema("AcquireNextFrame", 7, "x")));
    });
    EXPECT_EQ(f.log.contar("pipeline captura/encode encerrou com erro"), 1u);
    EXPECT_EQ(f.log.contar("erro do sistema em 'AcquireNextFrame'"), 1u);
    const auto ev = f.telemetria.de("pipeline_encerrado");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].sessao_id, "sessao-1");
    // The whole object is compared, so an extra key fails the test as surely as a wrong value. The
    // stage and category come from the same classification that is tested above.
    EXPECT_EQ(ev[0].detalhes, (nlohmann::json{{"resultado", "erro"},
                                              {"etapa", "poll"},
                                              {"categoria_erro", "dxgi"},
                                              {"contexto", "AcquireNextFrame"},
                                              {"monitor", 1},
                                              {"monitor_inicial", 2}}));
}

// An error without a failed step must leave the key out entirely; a null value would still count
// as contained.
TEST(ThreadCaptura, SemContextoNaoHaChaveContexto) {
    FimDaThread f;
    f.executar([](CanaisMotor&, const ServicosMotor&) -> ResultadoMotor {
        return std::unexpected(ErroPipeline(ErroEncoder::nenhum_encoder()));
    });
    const auto ev = f.telemetria.de("pipeline_encerrado");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].detalhes["etapa"], "criar_encoder");
    EXPECT_FALSE(ev[0].detalhes.contains("contexto"));
}

TEST(ThreadCaptura, PanicoFicaNaThreadESucessoNaoRelataNada) {
    {
        FimDaThread f;
        f.executar([](CanaisMotor&, const ServicosMotor&) -> ResultadoMotor {
            // An exception carries no pipeline error to classify, hence the unknown stage and the
            // "panic" category. It must not leave the thread's body: here it would end the test
            // instead of becoming an event.
            throw std::runtime_error("estouro");
        });
        EXPECT_EQ(f.log.contar("panic isolado na thread de captura/encode"), 1u);
        const auto ev = f.telemetria.de("pipeline_panic");
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].detalhes, (nlohmann::json{{"etapa", "desconhecida"},
                                                  {"categoria_erro", "panic"},
                                                  {"monitor", 1},
                                                  {"monitor_inicial", 2}}));
    }
    {
        FimDaThread f;
        f.executar([](CanaisMotor&, const ServicosMotor&) -> ResultadoMotor { return {}; });
        EXPECT_EQ(f.telemetria.total(), 0u);
        EXPECT_EQ(f.log.contar("ERROR"), 0u);
    }
}
