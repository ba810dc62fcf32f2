#include "host/imagem_config.hpp"

#include "host/controle_vocabulario.hpp"
#include "host/tests/imagem_config_apoio.hpp"
#include "metricas/tests/apoio_metricas.hpp"

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;

namespace {

PerfFeedback fb_boa(std::string via = "direto") {
    PerfFeedback f;
    f.ativo = true;
    f.via = std::move(via);
    f.rtt_ms = 10;
    f.buffer_ms = 20;
    return f;
}
PerfFeedback fb_ruim() {
    PerfFeedback f = fb_boa();
    f.frames_descartados_delta = 5;
    return f;
}
PerfFeedback fb_neutra() {
    PerfFeedback f = fb_boa();
    f.rtt_ms.reset();
    f.buffer_ms = 100;
    return f;
}

struct ImagemConfigTeste : teste_metricas::LogCapturado {
    RelogioFalso relogio;
    teste_imagem::PipelineFalso pipeline;
    teste_imagem::TetoRedeMemoria teto;
    EstatisticasLatencia latencia;
    teste_metricas::CanalGravado canal;
    teste_metricas::TelemetriaGravada telemetria;
    std::shared_ptr<std::atomic<bool>> pedido_keyframe = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> keyframe_pendente =
        std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint32_t>> send_video_ms =
        std::make_shared<std::atomic<std::uint32_t>>(5);
    std::shared_ptr<std::atomic<std::uint32_t>> frame_age_ms =
        std::make_shared<std::atomic<std::uint32_t>>(30);
    std::shared_ptr<std::atomic<std::uint64_t>> contador_quadros =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::unique_ptr<ImagemConfigSessao> imagem;

    void SetUp() override {
        teste_metricas::LogCapturado::SetUp();
        relogio.avancar(1000s);
        nova_sessao();
    }
    void nova_sessao() {
        imagem = std::make_unique<ImagemConfigSessao>(
            relogio, pipeline, teto, latencia,
            LigacoesImagemConfig{pedido_keyframe, keyframe_pendente, send_video_ms, frame_age_ms,
                                 canal.enviar(), telemetria.enviar(), contador_quadros});
    }
    void feedback(const PerfFeedback& f, int vezes = 1) {
        for (int i = 0; i < vezes; ++i) {
            teste_metricas::rodar([&] { return imagem->tratar_perf_feedback(f); });
            relogio.avancar(1s);
        }
    }
    void config(const PedidoImagemConfig& p) {
        teste_metricas::rodar([&] { return imagem->tratar_imagem_config(p); });
    }
    std::string ultimo_enviado() const {
        return canal.enviados.empty() ? std::string() : canal.enviados.back();
    }
    const ControleTransporte& controle() const { return imagem->controle(); }
    // Waits out the controller's hold-off with neutral feedback.
    void passar_espera() {
        while (controle().espera > 0)
            feedback(fb_neutra());
    }
};

TEST(AmostraDePerfFeedback, PadroesDaMensagem) {
    // a message with no other key: every count 0, no RTT, inactive, not live, not relay
    AmostraTransporte a = amostra_de_perf_feedback(PerfFeedback{}, {7, 9}, true);
    EXPECT_FALSE(a.rtt_valido);
    EXPECT_EQ(a.rtt_ms, 0u);
    EXPECT_EQ(a.buffer_ms, 0u);
    EXPECT_FALSE(a.ativo);
    EXPECT_FALSE(a.video_vivo);
    EXPECT_FALSE(a.rota);
    EXPECT_FALSE(a.conteudo_estatico);
    EXPECT_EQ(a.send_video_ms, 7u);
    EXPECT_EQ(a.frame_age_ms, 9u);
    EXPECT_FALSE(a.nada_decodificado);

    PerfFeedback f;
    f.ativo = true;  // "video_vivo" missing takes "ativo"
    f.via = "RELAY";
    f.rtt_ms = 4294967295u;
    a = amostra_de_perf_feedback(f, {}, true);
    EXPECT_TRUE(a.video_vivo);
    EXPECT_FALSE(a.rota);
    EXPECT_TRUE(a.conteudo_estatico);
    EXPECT_TRUE(a.rtt_valido);
    EXPECT_EQ(a.rtt_ms, 4294967295u);
    f.via = "relay";
    f.video_vivo = false;
    a = amostra_de_perf_feedback(f, {}, false);
    EXPECT_TRUE(a.rota);
    EXPECT_FALSE(a.video_vivo);
    EXPECT_FALSE(a.conteudo_estatico);
    // not live is not "nothing decoded" until the whole report says so
    EXPECT_FALSE(a.nada_decodificado);
    f.frames_decodificados_delta = 0;
    EXPECT_FALSE(amostra_de_perf_feedback(f, {}, false).nada_decodificado);
    f.completo = true;
    EXPECT_TRUE(amostra_de_perf_feedback(f, {}, false).nada_decodificado);
    f.frames_decodificados_delta = 1;
    EXPECT_FALSE(amostra_de_perf_feedback(f, {}, false).nada_decodificado);
    f.frames_decodificados_delta = 0;
    f.video_vivo = true;
    EXPECT_FALSE(amostra_de_perf_feedback(f, {}, false).nada_decodificado);
}

TEST(ImagemConfigValores, RegrasDosPedidos) {
    EXPECT_EQ(bitrate_pedido(std::nullopt), 3'000'000u);
    EXPECT_EQ(bitrate_pedido(2.5), 2'500'000u);
    EXPECT_EQ(bitrate_pedido(-1.0), 0u);
    EXPECT_EQ(bitrate_pedido(1e12), 4294967295u);
    EXPECT_EQ(bitrate_pedido(0.0000015), 1u);
    EXPECT_EQ(altura_pedida(0), 0u);
    EXPECT_EQ(altura_pedida(100), 240u);
    EXPECT_EQ(altura_pedida(5000), 2160u);
    EXPECT_EQ(altura_pedida(1080), 1080u);
    EXPECT_EQ(limitar_altura(0, 720), 720u);
    EXPECT_EQ(limitar_altura(1080, 720), 720u);
    EXPECT_EQ(limitar_altura(600, 720), 600u);
    EXPECT_EQ(limitar_altura(1080, 0), 1080u);
    EXPECT_EQ(limitar_altura(0, 0), 0u);
    EXPECT_EQ(perfil_pedido(0), 1u);
    EXPECT_EQ(perfil_pedido(9), 7u);
    EXPECT_EQ(perfil_pedido(~0ull), 7u);
    EXPECT_EQ(perfil_pedido(4), 4u);
}

TEST_F(ImagemConfigTeste, SemDicaComecaNoNivelZeroSemAplicarNada) {
    imagem->aplicar_dica_rede();
    EXPECT_EQ(controle().nivel, 0);
    EXPECT_EQ(texto_motivo(controle().motivo), "inicial");
    EXPECT_EQ(controle().aplicado, kLimitesBaseInicial);
    EXPECT_TRUE(pipeline.chamadas.empty());
    EXPECT_TRUE(telemetria.eventos.empty());
    EXPECT_TRUE(linhas.empty());
}

TEST_F(ImagemConfigTeste, DicaGuardadaComecaNoNivelEAplicaTaxa) {
    teto.guardado = 2;
    pipeline.altura_alvo_ = 720;
    imagem->aplicar_dica_rede();
    EXPECT_EQ(controle().nivel, 2);
    EXPECT_EQ(texto_motivo(controle().motivo), "dica_rede");
    ASSERT_EQ(pipeline.chamadas.size(), 1u);
    EXPECT_EQ(pipeline.chamadas[0],
              (teste_imagem::ChamadaPipeline{"taxa_controlador", 24, 1'650'000, 0}));
    ASSERT_EQ(com_texto("INFO telvix_app_lib::host: sessão iniciada com dica de rede recente "
                        "nivel=2")
                  .size(),
              1u);
    ASSERT_EQ(telemetria.eventos.size(), 1u);
    EXPECT_EQ(telemetria.eventos[0].evento, "dica_rede_aplicada");
    EXPECT_EQ(telemetria.eventos[0].detalhes.dump(),
              R"({"altura_alvo":720,"bitrate_alvo_kbps":1650,"fps_alvo":24,"nivel":2})");
}

TEST_F(ImagemConfigTeste, DicaAcimaDeCincoComecaNoCincoMasRelataOValorLido) {
    teto.guardado = 9;
    imagem->aplicar_dica_rede();
    EXPECT_EQ(controle().nivel, 5);
    EXPECT_EQ(pipeline.chamadas[0],
              (teste_imagem::ChamadaPipeline{"taxa_controlador", 5, 360'000, 0}));
    EXPECT_EQ(com_texto("dica de rede recente nivel=9").size(), 1u);
    EXPECT_EQ(telemetria.eventos[0].detalhes["nivel"], 9);
}

TEST_F(ImagemConfigTeste, PassoQueMudaOsLimitesAplicaRelataERespondeSemKeyframe) {
    imagem->aplicar_dica_rede();
    feedback(fb_ruim());
    EXPECT_TRUE(pipeline.chamadas.empty());
    feedback(fb_ruim());
    ASSERT_EQ(pipeline.chamadas.size(), 1u);
    EXPECT_EQ(pipeline.chamadas[0],
              (teste_imagem::ChamadaPipeline{"config_controlador", 30, 2'250'000, 0}));
    EXPECT_EQ(com_texto("INFO telvix_app_lib::host: controle adaptativo ajustou vídeo nivel=1 "
                        "fps=30 bitrate=2250000 altura=0")
                  .size(),
              1u);
    ASSERT_EQ(telemetria.eventos.size(), 1u);
    EXPECT_EQ(telemetria.eventos[0].evento, "controle_transporte");
    EXPECT_EQ(telemetria.eventos[0].detalhes.dump(),
              R"({"altura_alvo":0,"ativo":true,"bitrate_alvo_kbps":2250,)"
              R"("bloqueio_subida_amostras":0,"buffer_ms":20,"congelamentos":0,)"
              R"("conteudo_estatico":true,"descartados":5,"fps_alvo":30,"frame_age_ms":30,)"
              R"("motivo":"pressao","nivel":1,"resolucao_cara":false,"rtt_ms":10,)"
              R"("send_video_ms":5,"teto_aprendido":null,"via":"direto_ou_indefinido",)"
              R"("video_vivo":true})");
    EXPECT_EQ(
        canal.enviados,
        std::vector<std::string>{
            R"({"altura":0,"bitrate_kbps":2250,"fps":30,"nivel":1,"t":"imagem_config_auto"})"});
    EXPECT_FALSE(pedido_keyframe->load());
    EXPECT_FALSE(keyframe_pendente->load());
}

// A second in which the agent decoded nothing while the session kept writing frames steps the
// image down; the same seconds with no frame written (a screen that did not change) do not.
TEST_F(ImagemConfigTeste, QuadrosEnviadosSemNenhumDecodificadoDescem) {
    imagem->aplicar_dica_rede();
    PerfFeedback congelado = fb_boa();
    congelado.video_vivo = false;
    congelado.frames_decodificados_delta = 0;
    congelado.completo = true;
    contador_quadros->fetch_add(40);  // before the first sample: not counted
    feedback(congelado);
    feedback(congelado);
    EXPECT_TRUE(pipeline.chamadas.empty());
    EXPECT_EQ(controle().amostras_ruins, 0);

    contador_quadros->fetch_add(12);
    feedback(congelado);
    ASSERT_EQ(pipeline.chamadas.size(), 1u);
    EXPECT_EQ(pipeline.chamadas[0],
              (teste_imagem::ChamadaPipeline{"config_controlador", 24, 1'650'000, 0}));
    EXPECT_EQ(telemetria.eventos.back().detalhes["nivel"], 2);
    EXPECT_EQ(telemetria.eventos.back().detalhes["motivo"], "pressao");
    EXPECT_EQ(telemetria.eventos.back().detalhes["video_vivo"], false);
}

// A `perf_feedback` text as the agent's page writes it, with the members of `mudar` in place of
// its own and the keys in `sem` left out.
std::string pagina(const nlohmann::json& mudar = nlohmann::json::object(),
                   const std::vector<std::string>& sem = {}) {
    nlohmann::json m = {{"t", "perf_feedback"},
                        {"ativo", true},
                        {"video_vivo", true},
                        {"frames_decodificados_delta", 30},
                        {"buffer_ms", 20},
                        {"frames_descartados_delta", 0},
                        {"congelamentos_delta", 0},
                        {"via", "direto"},
                        {"rtt_ms", 10},
                        {"perdidos_delta", 0}};
    for (const auto& [chave, valor] : mudar.items())
        m[chave] = valor;
    for (const std::string& chave : sem)
        m.erase(chave);
    return m.dump();
}

// One second of the session: the text the agent sent and the frames the host wrote meanwhile.
struct SegundoFeedback {
    std::string texto;
    std::uint64_t quadros = 30;
    int vezes = 1;
};

// Sequences of feedback texts, read by the control channel's rules, from a session at level 0:
// the level they leave the image at. Only the page's whole report that it decoded nothing
// while frames went out is a frozen picture (two levels down); an empty or partial message, or
// a page that never says whether its video is live, only resets the counting.
TEST_F(ImagemConfigTeste, SequenciasDeFeedbackENivelResultante) {
    const std::string boa = pagina();
    const std::string ruim = pagina({{"frames_descartados_delta", 5}});
    // what the page sends for a second in which it decoded nothing: the same whether the
    // screen was still or the link lost everything; the host's frame count tells them apart
    const std::string nada = pagina({{"video_vivo", false},
                                     {"frames_decodificados_delta", 0},
                                     {"buffer_ms", 0},
                                     {"ativo", false}});
    const std::string nada_ativo =
        pagina({{"video_vivo", false}, {"frames_decodificados_delta", 0}, {"buffer_ms", 0}});
    const std::string nada_sem_rota = pagina({{"video_vivo", false},
                                              {"frames_decodificados_delta", 0},
                                              {"ativo", false},
                                              {"via", nullptr},
                                              {"rtt_ms", nullptr}});
    const std::string vazio = R"({"t":"perf_feedback"})";
    // a page that does not send "video_vivo": it takes "ativo"
    const std::string sem_vivo_boa = pagina({}, {"video_vivo"});
    const std::string sem_vivo_ruim = pagina({{"frames_descartados_delta", 5}}, {"video_vivo"});
    const std::string sem_vivo_parada = pagina(
        {{"ativo", false}, {"frames_decodificados_delta", 0}, {"buffer_ms", 0}}, {"video_vivo"});
    // the report of nothing decoded with one key missing or of another type
    const auto nada_com = [](const nlohmann::json& mudar, std::vector<std::string> sem = {}) {
        nlohmann::json m = {
            {"video_vivo", false}, {"frames_decodificados_delta", 0}, {"ativo", false}};
        for (const auto& [chave, valor] : mudar.items())
            m[chave] = valor;
        return pagina(m, sem);
    };
    const std::vector<std::pair<std::string, std::string>> malformados = {
        {"sem frames_decodificados_delta", nada_com({}, {"frames_decodificados_delta"})},
        {"frames_decodificados_delta fracionário", nada_com({{"frames_decodificados_delta", 0.5}})},
        {"frames_decodificados_delta em texto", nada_com({{"frames_decodificados_delta", "0"}})},
        {"decodificou alguns", nada_com({{"frames_decodificados_delta", 3}})},
        {"video_vivo em texto", nada_com({{"video_vivo", "false"}})},
        {"ativo em texto", nada_com({{"ativo", "false"}})},
        {"sem ativo", nada_com({}, {"ativo"})},
        {"buffer_ms negativo", nada_com({{"buffer_ms", -1}})},
        {"sem buffer_ms", nada_com({}, {"buffer_ms"})},
        {"perdidos_delta fracionário", nada_com({{"perdidos_delta", 1.5}})},
        {"sem congelamentos_delta", nada_com({}, {"congelamentos_delta"})},
        {"frames_descartados_delta em texto", nada_com({{"frames_descartados_delta", "0"}})},
        {"via numérica", nada_com({{"via", 5}})},
        {"sem via", nada_com({}, {"via"})},
        {"rtt_ms em texto", nada_com({{"rtt_ms", "10"}})},
        {"sem rtt_ms", nada_com({}, {"rtt_ms"})},
    };

    struct Caso {
        std::string nome;
        std::vector<SegundoFeedback> segundos;
        std::uint8_t nivel;
        std::string motivo;
    };
    std::vector<Caso> casos = {
        {"enlace bom", {{boa, 30, 30}}, 0, "inicial"},
        {"duas ruins descem um", {{ruim, 30, 2}}, 1, "pressao"},
        // the frozen picture: the page's whole report, frames sent
        {"nada decodificado com quadros enviados", {{nada, 8}}, 2, "pressao"},
        {"nada decodificado com agente ativo", {{nada_ativo, 8}}, 2, "pressao"},
        {"via e rtt nulos ainda são um relato inteiro", {{nada_sem_rota, 8}}, 2, "pressao"},
        {"congelada até o nível 5", {{nada, 8, 7}}, 5, "pressao"},
        {"congelada depois sobe", {{nada, 8}, {boa, 30, 2 + 20}}, 1, "recuperacao"},
        {"ruim e congelada", {{ruim}, {nada, 8}}, 2, "pressao"},
        // nothing decoded and (almost) nothing sent: a still screen
        {"tela parada", {{nada, 0, 30}}, 0, "inicial"},
        {"um quadro enviado", {{nada, 1, 30}}, 0, "inicial"},
        {"tela parada zera as ruins", {{ruim}, {nada, 0}, {ruim}}, 0, "inicial"},
        // an empty object: inactive, video not live; it resets the counting, never pressure
        {"vazio com quadros enviados", {{vazio, 30, 60}}, 0, "inicial"},
        {"vazio zera as ruins", {{ruim}, {vazio}, {ruim}}, 0, "inicial"},
        {"vazio zera as boas", {{ruim, 30, 2}, {boa, 30, 2 + 19}, {vazio}, {boa}}, 1, "pressao"},
        {"e a subida recomeça",
         {{ruim, 30, 2}, {boa, 30, 2 + 19}, {vazio}, {boa, 30, 20}},
         0,
         "recuperacao"},
        {"vazio entre congeladas", {{nada, 8}, {vazio, 8, 2}, {vazio, 8, 20}}, 2, "pressao"},
        // a page that never sends "video_vivo": live exactly when active
        {"sem video_vivo, tela parada com quadros enviados",
         {{sem_vivo_parada, 30, 60}},
         0,
         "inicial"},
        {"sem video_vivo, ativa e parada alternadas",
         {{sem_vivo_boa},
          {sem_vivo_parada},
          {sem_vivo_boa},
          {sem_vivo_parada},
          {sem_vivo_boa},
          {sem_vivo_parada},
          {sem_vivo_boa},
          {sem_vivo_parada}},
         0,
         "inicial"},
        {"sem video_vivo, duas ruins descem um", {{sem_vivo_ruim, 30, 2}}, 1, "pressao"},
        {"sem video_vivo, e sobe de volta",
         {{sem_vivo_ruim, 30, 2}, {sem_vivo_boa, 30, 2 + 20}},
         0,
         "recuperacao"},
        {"sem video_vivo, parada zera as ruins",
         {{sem_vivo_ruim}, {sem_vivo_parada}, {sem_vivo_ruim}},
         0,
         "inicial"},
    };
    for (const auto& [nome, texto] : malformados) {
        casos.push_back({"malformado, " + nome, {{texto, 30, 6}}, 0, "inicial"});
        casos.push_back(
            {"malformado zera as ruins, " + nome, {{ruim}, {texto}, {ruim}}, 0, "inicial"});
    }

    for (const Caso& caso : casos) {
        nova_sessao();
        imagem->aplicar_dica_rede();
        // the first feedback of a session has no interval of its own to count frames in
        feedback(std::get<PerfFeedback>(ler_mensagem_controle(boa)->valor));
        for (const SegundoFeedback& s : caso.segundos) {
            const std::optional<MensagemControle> m = ler_mensagem_controle(s.texto);
            ASSERT_TRUE(m && std::holds_alternative<PerfFeedback>(m->valor))
                << caso.nome << ": " << s.texto;
            for (int i = 0; i < s.vezes; ++i) {
                contador_quadros->fetch_add(s.quadros);
                feedback(std::get<PerfFeedback>(m->valor));
            }
        }
        EXPECT_EQ(controle().nivel, caso.nivel) << caso.nome;
        EXPECT_EQ(texto_motivo(controle().motivo), caso.motivo) << caso.nome;
    }
}

TEST_F(ImagemConfigTeste, MudancaDeAlturaPedeKeyframeEAlturaLimitadaPeloEncoder) {
    teto.guardado = 3;
    imagem->aplicar_dica_rede();
    pipeline.altura_maxima_ = 600;
    pipeline.chamadas.clear();
    imagem->registrar_input(relogio.agora());  // the agent is working: not static
    feedback(fb_boa("relay"));  // relayed route at level 3: height cap 720, encoder max 600
    ASSERT_EQ(pipeline.chamadas.size(), 1u);
    EXPECT_EQ(pipeline.chamadas[0],
              (teste_imagem::ChamadaPipeline{"config_controlador", 18, 1'350'000, 600}));
    EXPECT_EQ(texto_motivo(controle().motivo), "rota");
    EXPECT_TRUE(pedido_keyframe->load());
    EXPECT_TRUE(keyframe_pendente->load());
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":600,"bitrate_kbps":1350,"fps":18,"nivel":3,"t":"imagem_config_auto"})");
}

TEST_F(ImagemConfigTeste, EnlaceEstranguladoDesceEDepoisVoltaAoConfigurado) {
    imagem->aplicar_dica_rede();
    imagem->registrar_input(relogio.agora());
    // a throttled link: deep buffer, losses and a long round trip, for 20 s
    PerfFeedback estrangulado = fb_boa();
    estrangulado.buffer_ms = 400;
    estrangulado.perdidos_delta = 4;
    estrangulado.rtt_ms = 180;
    for (int i = 0; i < 20; ++i) {
        imagem->registrar_input(relogio.agora());
        feedback(estrangulado);
    }
    EXPECT_EQ(controle().nivel, 5);
    EXPECT_EQ(pipeline.fps_, 5u);
    EXPECT_EQ(pipeline.bitrate_, 360'000u);
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":0,"bitrate_kbps":360,"fps":5,"nivel":5,"t":"imagem_config_auto"})");

    // the link recovers: one level up after each run of good samples, back to the base
    int subidas = 0;
    for (int i = 0; i < 200 && controle().nivel > 0; ++i) {
        imagem->registrar_input(relogio.agora());
        const auto nivel = controle().nivel;
        feedback(fb_boa());
        if (controle().nivel < nivel)
            ++subidas;
    }
    EXPECT_EQ(subidas, 5);
    EXPECT_EQ(controle().nivel, 0);
    EXPECT_EQ(texto_motivo(controle().motivo), "recuperacao");
    EXPECT_EQ(pipeline.fps_, 30u);
    EXPECT_EQ(pipeline.bitrate_, 3'000'000u);
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":0,"bitrate_kbps":3000,"fps":30,"nivel":0,"t":"imagem_config_auto"})");
    EXPECT_TRUE(teto.gravados.empty());  // no recovery failed: nothing learned
}

TEST_F(ImagemConfigTeste, ConteudoEstaticoSoSemInputDoAgentePorCincoSegundos) {
    teto.guardado = 3;
    imagem->aplicar_dica_rede();
    imagem->registrar_input(relogio.agora());
    feedback(fb_boa("relay"));
    EXPECT_EQ(telemetria.eventos.back().detalhes["conteudo_estatico"], false);
    EXPECT_EQ(pipeline.fps_, 18u);
    relogio.avancar(4s);  // 5 s since the input when the next feedback arrives
    feedback(fb_boa("relay"));
    EXPECT_EQ(texto_motivo(controle().motivo), "conteudo_estatico");
    EXPECT_EQ(telemetria.eventos.back().detalhes["conteudo_estatico"], true);
    EXPECT_EQ(pipeline.fps_, 10u);
}

TEST_F(ImagemConfigTeste, CustoDeResolucaoFicaMarcadoNoControlador) {
    imagem->aplicar_dica_rede();
    pipeline.reconfig_cara_ = true;
    feedback(fb_neutra());
    EXPECT_TRUE(controle().resolucao_cara);
    pipeline.reconfig_cara_ = false;
    config({});  // a manual configuration keeps it
    EXPECT_TRUE(controle().resolucao_cara);
}

// Drives the controller through two failed recoveries to level 1.
void aprender_teto(ImagemConfigTeste& t) {
    t.feedback(fb_ruim(), 2);
    t.passar_espera();
    t.feedback(fb_ruim(), 2);
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        ASSERT_EQ(t.controle().nivel, 2);
        t.passar_espera();
        t.feedback(fb_boa(), 20);
        ASSERT_EQ(t.controle().nivel, 1);
        t.passar_espera();
        t.feedback(fb_ruim(), 2);
    }
    ASSERT_EQ(texto_motivo(t.controle().motivo), "teto_aprendido");
}

TEST_F(ImagemConfigTeste, TetoAprendidoPeloDonoEGravadoESubidaBloqueadaRelatada) {
    imagem->aplicar_dica_rede();
    aprender_teto(*this);
    EXPECT_EQ(teto.gravados, std::vector<std::uint8_t>{2});
    EXPECT_EQ(telemetria.eventos.back().detalhes["motivo"], "teto_aprendido");
    EXPECT_EQ(telemetria.eventos.back().detalhes["teto_aprendido"], 2);
    EXPECT_EQ(telemetria.eventos.back().detalhes["bloqueio_subida_amostras"], 180);

    passar_espera();
    feedback(fb_boa(), 20);
    EXPECT_EQ(controle().nivel, 2);
    auto bloqueadas = telemetria.com_nome("controle_transporte_subida_bloqueada");
    ASSERT_EQ(bloqueadas.size(), 1u);
    EXPECT_EQ(bloqueadas[0].detalhes.dump(),
              R"({"bloqueio_subida_amostras":158,"nivel":2,"teto_aprendido":2})");

    // the next session on this machine starts at the stored level
    ImagemConfigSessao seguinte(relogio, pipeline, teto, latencia,
                                LigacoesImagemConfig{pedido_keyframe, keyframe_pendente, nullptr,
                                                     nullptr, canal.enviar(), nullptr, nullptr});
    seguinte.aplicar_dica_rede();
    EXPECT_EQ(seguinte.controle().nivel, 2);
}

TEST_F(ImagemConfigTeste, SessaoQueNaoEDonaNaoGravaOTeto) {
    pipeline.dono = false;
    imagem->aplicar_dica_rede();
    aprender_teto(*this);
    EXPECT_TRUE(teto.gravados.empty());
    // it still reports and answers with the values in force
    EXPECT_EQ(telemetria.eventos.back().detalhes["fps_alvo"], 30);
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":0,"bitrate_kbps":3000,"fps":30,"nivel":2,"t":"imagem_config_auto"})");
}

TEST_F(ImagemConfigTeste, ConfiguracaoManualRedefineOControladorEResponde) {
    teto.guardado = 4;
    imagem->aplicar_dica_rede();
    pipeline.altura_maxima_ = 1080;
    PedidoImagemConfig p;
    p.fps = 60;
    p.bitrate_mbps = 2.5;
    p.altura = 100;
    p.config_seq = 12;
    config(p);
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":240,"bitrate_mbps":2.5,"config_seq":12,"economia_segundo_plano":false,)"
              R"("fps":30,"preservar_preferencia":false,"t":"imagem_config"})");
    EXPECT_EQ(controle().nivel, 0);
    EXPECT_EQ(texto_motivo(controle().motivo), "preferencia");
    EXPECT_EQ(controle().base, (LimitesNivel{30, 2'500'000, 240}));
    EXPECT_EQ(controle().espera, 2);
    EXPECT_FALSE(controle().teto_aprendido);
    EXPECT_EQ(pipeline.altura_alvo_, 240u);
    EXPECT_TRUE(pedido_keyframe->load());
    ASSERT_EQ(telemetria.com_nome("imagem_config").size(), 1u);
    EXPECT_EQ(telemetria.com_nome("imagem_config")[0].detalhes.dump(),
              R"({"altura_alvo":240,"bitrate_alvo_kbps":2500,"config_seq":12,)"
              R"("economia_segundo_plano":false,"fps_alvo":30,"restauracao_adaptativa":false})");

    // native height, capped to the encoder's maximum; defaults for the rest
    config({});
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":1080,"bitrate_mbps":3.0,"config_seq":0,"economia_segundo_plano":false,)"
              R"("fps":30,"preservar_preferencia":false,"t":"imagem_config"})");
    p = {};
    p.altura = 5000;
    config(p);
    EXPECT_EQ(pipeline.chamadas.back(), (teste_imagem::ChamadaPipeline{"altura", 0, 0, 1080}));
    pipeline.altura_maxima_ = 0;
    config(p);
    EXPECT_EQ(pipeline.chamadas.back(), (teste_imagem::ChamadaPipeline{"altura", 0, 0, 2160}));
}

TEST_F(ImagemConfigTeste, MotorDxgiSwUsaOFpsPedidoComoBase) {
    imagem->aplicar_dica_rede();
    pipeline.motor_ = "dxgi_sw";
    pipeline.teto_fps_ = 12;
    PedidoImagemConfig p;
    p.fps = 0;
    config(p);
    EXPECT_EQ(pipeline.fps_, 8u);        // the pipeline's own floor
    EXPECT_EQ(controle().base.fps, 1u);  // 0 becomes 1
    p.fps = 60;
    config(p);
    EXPECT_EQ(pipeline.fps_, 12u);
    EXPECT_EQ(controle().base.fps, 30u);
}

TEST_F(ImagemConfigTeste, EconomiaPausaOControladorERestauraOQueEleAplicou) {
    imagem->aplicar_dica_rede();
    feedback(fb_ruim(), 2);  // level 1: 30 fps, 2250000 bps
    pipeline.altura_alvo_ = 720;
    pipeline.chamadas.clear();
    pedido_keyframe->store(false);
    const auto eventos_antes = telemetria.eventos.size();

    PedidoImagemConfig economia;
    economia.fps = 8;
    economia.bitrate_mbps = 1.0;
    economia.economia_segundo_plano = true;
    economia.config_seq = 3;
    config(economia);
    EXPECT_EQ(pipeline.chamadas[0], (teste_imagem::ChamadaPipeline{"manual", 8, 1'000'000, 0}));
    EXPECT_EQ(pipeline.chamadas[1], (teste_imagem::ChamadaPipeline{"altura", 0, 0, 720}));
    EXPECT_FALSE(pedido_keyframe->load());
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":720,"bitrate_mbps":1.0,"config_seq":3,"economia_segundo_plano":true,)"
              R"("fps":8,"preservar_preferencia":true,"t":"imagem_config"})");
    EXPECT_EQ(telemetria.eventos.size(), eventos_antes + 1);

    // feedback is ignored whole: no step, no telemetry
    const auto enviados = canal.enviados.size();
    feedback(fb_ruim(), 10);
    EXPECT_EQ(controle().nivel, 1);
    EXPECT_EQ(telemetria.eventos.size(), eventos_antes + 1);
    EXPECT_EQ(canal.enviados.size(), enviados);

    // economy off: the controller's limits come back, and the controller is not reset
    relogio.avancar(2s);
    PedidoImagemConfig volta;
    volta.config_seq = 4;
    config(volta);
    EXPECT_EQ(pipeline.chamadas[2],
              (teste_imagem::ChamadaPipeline{"taxa_controlador", 30, 2'250'000, 0}));
    EXPECT_EQ(pipeline.chamadas[3], (teste_imagem::ChamadaPipeline{"altura", 0, 0, 0}));
    EXPECT_EQ(controle().nivel, 1);
    EXPECT_EQ(texto_motivo(controle().motivo), "pressao");
    EXPECT_TRUE(pedido_keyframe->load());
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":0,"bitrate_mbps":2.25,"config_seq":4,"economia_segundo_plano":false,)"
              R"("fps":30,"preservar_preferencia":true,"t":"imagem_config"})");
    EXPECT_EQ(telemetria.eventos.back().detalhes["restauracao_adaptativa"], true);
}

TEST_F(ImagemConfigTeste, KeyframesPedidosPeloAgenteNoMaximoUmPorSegundo) {
    imagem->aplicar_dica_rede();
    int levantados = 0;
    auto colher = [&] {
        if (pedido_keyframe->exchange(false))
            ++levantados;
    };
    for (int i = 0; i < 10; ++i) {
        config({});
        teste_metricas::rodar([&] { return imagem->tratar_rede_lenta({true}); });
        colher();
        relogio.avancar(50ms);
    }
    EXPECT_EQ(levantados, 1);
    EXPECT_EQ(canal.enviados.size(), 20u);  // every message is still answered

    // the postponed request is raised by the tick once the second has passed
    imagem->no_tick();
    colher();
    EXPECT_EQ(levantados, 1);
    relogio.avancar(500ms);
    imagem->no_tick();
    colher();
    EXPECT_EQ(levantados, 2);
    imagem->no_tick();
    colher();
    EXPECT_EQ(levantados, 2);  // nothing left pending
    relogio.avancar(1s);
    config({});
    colher();
    EXPECT_EQ(levantados, 3);
}

TEST_F(ImagemConfigTeste, RedeLenta) {
    imagem->aplicar_dica_rede();
    teste_metricas::rodar([&] { return imagem->tratar_rede_lenta({true}); });
    EXPECT_EQ(ultimo_enviado(), R"({"bitrate":1000000,"fps":8,"on":true,"t":"rede_lenta"})");
    EXPECT_TRUE(pedido_keyframe->exchange(false));
    relogio.avancar(1s);
    teste_metricas::rodar([&] { return imagem->tratar_rede_lenta({}); });
    EXPECT_EQ(ultimo_enviado(), R"({"bitrate":3000000,"fps":30,"on":false,"t":"rede_lenta"})");
    EXPECT_TRUE(pedido_keyframe->load());
    EXPECT_EQ(com_texto("INFO telvix_app_lib::host: modo rede lenta ligado=false").size(), 1u);
    EXPECT_EQ(telemetria.eventos.back().evento, "modo_rede_lenta");
    EXPECT_EQ(telemetria.eventos.back().detalhes.dump(), R"({"ligado":false})");
    // the controller is neither reset nor paused
    EXPECT_EQ(texto_motivo(controle().motivo), "inicial");
}

TEST_F(ImagemConfigTeste, PerfilDeLatenciaLimitadoERespondidoComEstatisticaZerada) {
    teste_metricas::CanalGravado canal_latencia;
    auto enviar = canal_latencia.enviar();
    teste_metricas::rodar([&] { return latencia.enviar_latencia_stats(true, 6, 7, enviar); });
    ASSERT_EQ(latencia.descartes_enviados(), 6u);

    for (auto [pedido, esperado] : {std::pair{0ull, 1u}, {9ull, 7u}, {3ull, 3u}}) {
        canal.enviados.clear();
        teste_metricas::rodar([&] { return imagem->tratar_perfil_latencia({pedido}); });
        EXPECT_EQ(pipeline.perfil_, esperado);
        const std::string p = std::to_string(esperado);
        EXPECT_EQ(canal.enviados,
                  (std::vector<std::string>{
                      R"({"perfil":)" + p + R"(,"t":"perfil_latencia"})",
                      R"({"frames_pulados":0,"perfil":)" + p + R"(,"t":"latencia_stats"})"}));
        EXPECT_EQ(telemetria.eventos.back().detalhes.dump(), R"({"perfil":)" + p + "}");
        EXPECT_EQ(com_texto("perfil de latência aplicado perfil=" + p).size(), 1u);
    }
    EXPECT_EQ(latencia.descartes_enviados(), 0u);

    // a session that is not the owner answers with the profile in force
    pipeline.dono = false;
    canal.enviados.clear();
    teste_metricas::rodar([&] { return imagem->tratar_perfil_latencia({5}); });
    EXPECT_EQ(pipeline.perfil_, 3u);
    EXPECT_EQ(telemetria.eventos.back().detalhes["perfil"], 3);
    EXPECT_EQ(canal.enviados.front(), R"({"perfil":3,"t":"perfil_latencia"})");
}

TEST_F(ImagemConfigTeste, LimitesImpostosPeloPipelineSaoAnunciados) {
    imagem->aplicar_dica_rede();
    pipeline.motor_ = "gdi";
    pipeline.limites_impostos_ = true;
    pipeline.altura_alvo_ = 720;

    canal.aberto = false;  // not sent: nothing else happens, the next tick retries
    teste_metricas::rodar([&] { return imagem->decidir_imagem_config(); });
    EXPECT_TRUE(pipeline.limites_impostos_);
    EXPECT_EQ(texto_motivo(controle().motivo), "inicial");

    canal.aberto = true;
    pedido_keyframe->store(false);
    teste_metricas::rodar([&] { return imagem->decidir_imagem_config(); });
    EXPECT_EQ(pipeline.chamadas.back(),
              (teste_imagem::ChamadaPipeline{"manual", 10, 2'000'000, 0}));
    EXPECT_TRUE(pedido_keyframe->load());
    EXPECT_EQ(ultimo_enviado(),
              R"({"altura":720,"bitrate_mbps":2.0,"fps":10,"t":"imagem_config"})");
    EXPECT_FALSE(pipeline.limites_impostos_);
    EXPECT_EQ(texto_motivo(controle().motivo), "preferencia");
    EXPECT_EQ(controle().base, (LimitesNivel{10, 2'000'000, 720}));
    EXPECT_EQ(telemetria.eventos.back().evento, "imagem_config_auto");
    EXPECT_EQ(telemetria.eventos.back().detalhes.dump(),
              R"({"altura_alvo":720,"bitrate_alvo_kbps":2000,"fps_alvo":10,)"
              R"("motivo":"gdi_compatibilidade"})");

    // dxgi: the rates in force, raised by the manual floors
    pipeline.motor_ = "dxgi";
    pipeline.limites_impostos_ = true;
    pipeline.fps_ = 5;
    pipeline.bitrate_ = 300'000;
    teste_metricas::rodar([&] { return imagem->decidir_imagem_config(); });
    EXPECT_EQ(ultimo_enviado(), R"({"altura":720,"bitrate_mbps":0.7,"fps":8,"t":"imagem_config"})");
    EXPECT_EQ(controle().base, (LimitesNivel{5, 700'000, 720}));  // the fps asked
    EXPECT_EQ(telemetria.eventos.back().detalhes["motivo"], "codec_altura_segura");

    // dxgi_sw
    pipeline.motor_ = "dxgi_sw";
    pipeline.limites_impostos_ = true;
    teste_metricas::rodar([&] { return imagem->decidir_imagem_config(); });
    EXPECT_EQ(pipeline.chamadas.back(),
              (teste_imagem::ChamadaPipeline{"manual", 30, 2'000'000, 0}));
    EXPECT_EQ(telemetria.eventos.back().detalhes["motivo"], "dxgi_sw_sem_encoder_hw");

    // native height: the flag is only cleared
    const auto enviados = canal.enviados.size();
    pipeline.limites_impostos_ = true;
    pipeline.altura_alvo_ = 0;
    teste_metricas::rodar([&] { return imagem->decidir_imagem_config(); });
    EXPECT_FALSE(pipeline.limites_impostos_);
    EXPECT_EQ(canal.enviados.size(), enviados);

    // not the owner: nothing at all
    pipeline.dono = false;
    pipeline.limites_impostos_ = true;
    pipeline.altura_alvo_ = 720;
    teste_metricas::rodar([&] { return imagem->decidir_imagem_config(); });
    EXPECT_TRUE(pipeline.limites_impostos_);
    EXPECT_EQ(canal.enviados.size(), enviados);
}

TEST_F(ImagemConfigTeste, TetoDoMotorDxgiSwAnunciadoQuandoMuda) {
    imagem->aplicar_dica_rede();
    teste_metricas::rodar([&] { return imagem->anunciar_teto_dxgi_sw(); });
    EXPECT_TRUE(canal.enviados.empty());  // another engine

    pipeline.motor_ = "dxgi_sw";
    pipeline.dono = false;  // any session announces
    pipeline.teto_fps_ = 15;
    pipeline.fps_ = 15;
    pipeline.bitrate_ = 2'000'000;
    pipeline.altura_alvo_ = 720;
    canal.aberto = false;
    teste_metricas::rodar([&] { return imagem->anunciar_teto_dxgi_sw(); });
    canal.aberto = true;
    teste_metricas::rodar([&] { return imagem->anunciar_teto_dxgi_sw(); });  // retried
    ASSERT_EQ(canal.enviados.size(), 1u);
    EXPECT_EQ(canal.enviados[0],
              R"({"altura":720,"bitrate_kbps":2000,"fps":15,"t":"imagem_config_auto"})");
    teste_metricas::rodar([&] { return imagem->anunciar_teto_dxgi_sw(); });
    EXPECT_EQ(canal.enviados.size(), 1u);
    pipeline.teto_fps_ = 20;
    teste_metricas::rodar([&] { return imagem->anunciar_teto_dxgi_sw(); });
    EXPECT_EQ(canal.enviados.size(), 2u);
}

}  // namespace
