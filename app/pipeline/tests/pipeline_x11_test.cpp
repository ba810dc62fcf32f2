// The whole pipeline on a private virtual display: what is drawn comes out as an H.264 stream
// that decodes back to the screen.
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include "../../../components/telvix-core/tests/apoio/recursos_processo.hpp"
#include "pipeline/tests/apoio_tela_x11.hpp"

#include <telvix/captura/duplicacao.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/encode/decodificador_h264.hpp>
#include <telvix/encode/nv12_cpu.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;
using namespace std::chrono_literals;

namespace {

// What a member took from its queue. The packet itself is released at once, as a video sender
// does, so that latency profile 7 (the default) sees the frame as delivered.
struct Recebido {
    bool chave = false;
    std::shared_ptr<const std::vector<std::uint8_t>> dados;
    std::vector<encode::QuadroDecodificado> quadros;
};

class PipelineX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = XvfbPrivado::iniciar(640, 480);
        if (!xvfb_)
            GTEST_SKIP() << "Xvfb indisponível";
        desenho_.emplace(640, 480);
        ambiente_.executor = rt_.executor();
        ambiente_.servicos = ServicosMotor::reais({});
        // What this test's pipelines learn about the machine stays with this test.
        ambiente_.servicos.achados = std::make_shared<AchadosMaquina>();
    }

    InscricaoPipeline inscrever(std::string rotulo) {
        auto r = inscrever_no_pipeline(ambiente_, {"sessao-x11", 0, 2'000'000, 30}, rotulo);
        EXPECT_TRUE(r) << (r ? "" : r.error().texto());
        return std::move(*r);
    }

    // The next packet of a member, decoded by that member's own decoder. Packets queued for
    // another member are taken away meanwhile: under profile 7 a packet still held anywhere
    // holds the next frame back.
    std::optional<Recebido> receber(Receptor<PacoteVideo>& rx, encode::DecodificadorH264& dec,
                                    Receptor<PacoteVideo>* outro = nullptr) {
        std::optional<PacoteVideo> p;
        for (int i = 0; i < 200 && !p; ++i) {
            if (outro)
                while (outro->try_recv()) {
                }
            p = rx.recv_bloqueante_por(50ms);
        }
        if (!p)
            return std::nullopt;
        auto q = dec.decodificar(*p->dados);
        EXPECT_TRUE(q) << (q ? "" : q.error().texto());
        return Recebido{p->chave, p->dados,
                        q ? std::move(*q) : std::vector<encode::QuadroDecodificado>{}};
    }

    std::optional<XvfbPrivado> xvfb_;
    std::optional<Desenho> desenho_;
    Runtime rt_{2, 1};
    AmbientePipeline ambiente_;
};

bool tem_idr(const Recebido& r) {
    const auto tipos = encode::tipos_nal_h264(*r.dados);
    return std::find(tipos.begin(), tipos.end(), 5) != tipos.end() &&
           std::find(tipos.begin(), tipos.end(), 7) != tipos.end();
}

}  // namespace

TEST_F(PipelineX11, FluxoComecaComIdrEDecodificaParaATela) {
    const auto referencia = luma_da_tela();
    ASSERT_EQ(referencia.size(), 640u * 480);
    auto dono = inscrever("A");
    auto rx = dono.tomar_receptor();
    auto dec = encode::DecodificadorH264::criar();
    ASSERT_TRUE(dec);

    auto primeiro = receber(rx, *dec);
    ASSERT_TRUE(primeiro);
    EXPECT_TRUE(primeiro->chave);
    EXPECT_TRUE(tem_idr(*primeiro));
    ASSERT_EQ(primeiro->quadros.size(), 1u);
    const auto& q = primeiro->quadros[0];
    ASSERT_EQ(q.largura, 640u);
    ASSERT_EQ(q.altura, 480u);
    EXPECT_GT(encode::psnr(q.y, referencia), 30.0);
    EXPECT_EQ(dono.controles().estado_motor.encoder(), "libx264 (software)");

    // A forced key frame comes out as an IDR with its parameter sets.
    dono.pedido_keyframe()->store(true);
    bool viu_idr = false;
    for (int i = 0; i < 30 && !viu_idr; ++i) {
        auto r = receber(rx, *dec);
        ASSERT_TRUE(r);
        viu_idr = r->chave && tem_idr(*r);
    }
    EXPECT_TRUE(viu_idr);
}

TEST_F(PipelineX11, SegundoMembroComecaNumKeyframeEAlturaSoDoDono) {
    auto dono = inscrever("A");
    auto rx_dono = dono.tomar_receptor();
    auto dec_dono = encode::DecodificadorH264::criar();
    ASSERT_TRUE(dec_dono);
    ASSERT_TRUE(receber(rx_dono, *dec_dono));

    auto outro = inscrever("B");
    auto rx_outro = outro.tomar_receptor();
    auto dec_outro = encode::DecodificadorH264::criar();
    ASSERT_TRUE(dec_outro);
    auto primeiro = receber(rx_outro, *dec_outro, &rx_dono);
    ASSERT_TRUE(primeiro);
    EXPECT_TRUE(primeiro->chave);
    EXPECT_TRUE(tem_idr(*primeiro));
    ASSERT_EQ(primeiro->quadros.size(), 1u);

    // The non-owner's height does nothing; the owner's makes the picture 240 lines high.
    outro.definir_altura_alvo(120);
    dono.definir_altura_alvo(240);
    bool reduzido = false;
    for (int i = 0; i < 60 && !reduzido; ++i) {
        auto r = receber(rx_outro, *dec_outro, &rx_dono);
        ASSERT_TRUE(r);
        for (const auto& q : r->quadros) {
            EXPECT_TRUE(q.altura == 480 || q.altura == 240) << q.altura;
            reduzido |= q.largura == 320 && q.altura == 240;
        }
    }
    EXPECT_TRUE(reduzido);
}

// Started and stopped many times, the last member leaving either after reading video or at
// once (a session whose start failed before it had a transport): the capture thread, the
// display connection and the encoder go with the pipeline each time.
TEST_F(PipelineX11, UltimoASairLevaThreadDeCapturaTelaECodificador) {
    auto ciclo = [this](bool ler_video) {
        {
            auto membro = inscrever("A");
            EXPECT_TRUE(membro.criou_pipeline());
            auto rx = membro.tomar_receptor();
            if (ler_video) {
                std::optional<PacoteVideo> p;
                for (int i = 0; i < 200 && !p; ++i) {
                    desenho_->desenhar();
                    p = rx.recv_bloqueante_por(50ms);
                }
                EXPECT_TRUE(p) << "o pipeline não produziu vídeo";
            }
        }
        EXPECT_FALSE(pipeline_compartilhado_ativo());
    };
    constexpr int AQUECIMENTO = 3;
    constexpr int CICLOS = 16;
    for (int i = 0; i < AQUECIMENTO; ++i)
        ciclo(i % 2 == 0);
    const auto antes = telvix::teste::medir_recursos();
    for (int i = 0; i < CICLOS; ++i)
        ciclo(i % 2 == 0);

    // A capture thread, display connection or encoder left behind per cycle would exceed these
    // bounds many times over; they leave room for idle pool threads and the allocator.
    constexpr telvix::teste::FolgaRecursos FOLGA{2, 2, 16 * 1024};
    auto depois = telvix::teste::medir_recursos();
    for (int i = 0; i < 200 && !telvix::teste::dentro_da_folga(antes, depois, FOLGA); ++i) {
        std::this_thread::sleep_for(50ms);
        depois = telvix::teste::medir_recursos();
    }
    std::printf("após o aquecimento: %s\napós %d ciclos: %s\n",
                telvix::teste::descrever(antes).c_str(), CICLOS,
                telvix::teste::descrever(depois).c_str());
    EXPECT_LE(depois.descritores, antes.descritores + FOLGA.descritores);
    EXPECT_LE(depois.threads, antes.threads + FOLGA.threads);
    EXPECT_LE(depois.rss_kib, antes.rss_kib + FOLGA.rss_kib);
}

// Pixels that change behind the X server's back (written straight into its frame buffer, so no
// damage is ever reported) on a still screen: every frame the agent decodes from a second after
// the change on shows them.
TEST(PipelineX11SemDano, MudancaQueODanoNaoViuApareceNoVideoDentroDeUmSegundo) {
    char modelo[] = "/tmp/telvix-fb-XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    const std::string pasta = modelo;
    auto xvfb = XvfbPrivado::iniciar(640, 480, {"-fbdir", pasta});
    if (!xvfb)
        GTEST_SKIP() << "Xvfb indisponível";
    auto memoria = MemoriaDaTela::abrir(pasta);
    ASSERT_TRUE(memoria) << "memória da tela de " << pasta;
    Desenho desenho(640, 480);
    Runtime rt{2, 1};
    AmbientePipeline ambiente;
    ambiente.executor = rt.executor();
    ambiente.servicos = ServicosMotor::reais({});
    ambiente.servicos.achados = std::make_shared<AchadosMaquina>();
    auto dec = encode::DecodificadorH264::criar();
    ASSERT_TRUE(dec);
    {
        auto membro = inscrever_no_pipeline(ambiente, {"sessao-x11", 0, 2'000'000, 30}, "A");
        ASSERT_TRUE(membro);
        auto rx = membro->tomar_receptor();

        // The luma of a 64 x 64 square of the dark gradient, in the last frame decoded.
        constexpr std::uint32_t X = 40, Y = 320, LADO = 64;
        std::vector<std::uint8_t> ultimo;
        auto media_do_quadrado = [&] {
            std::uint64_t soma = 0;
            for (std::uint32_t y = Y + 8; y < Y + LADO - 8; ++y)
                for (std::uint32_t x = X + 8; x < X + LADO - 8; ++x)
                    soma += ultimo[std::size_t{y} * 640 + x];
            return soma / ((LADO - 16) * (LADO - 16));
        };
        // Decodes what comes until `ate`; gives each packet's decision instant with the square's
        // luma after it.
        auto ler_ate = [&](std::chrono::steady_clock::time_point ate) {
            std::vector<std::pair<Instante, std::uint64_t>> vistos;
            while (std::chrono::steady_clock::now() < ate) {
                auto p = rx.recv_bloqueante_por(50ms);
                if (!p)
                    continue;
                auto q = dec->decodificar(*p->dados);
                EXPECT_TRUE(q) << (q ? "" : q.error().texto());
                const Instante t = p->instante_captura;
                p.reset();  // taken, as a video sender takes it
                if (q && !q->empty()) {
                    ultimo = std::move(q->back().y);
                    vistos.emplace_back(t, media_do_quadrado());
                }
            }
            return vistos;
        };
        // The screen settles and stays still.
        const auto parada = ler_ate(std::chrono::steady_clock::now() + 1500ms);
        ASSERT_FALSE(parada.empty());
        EXPECT_LT(parada.back().second, 100u);

        memoria->pintar(X, Y, LADO, LADO, 0xFFFFFF);
        const Instante mudanca = std::chrono::steady_clock::now();
        const auto depois = ler_ate(std::chrono::steady_clock::now() + 2500ms);
        std::size_t conferidos = 0;
        for (const auto& [t, luma] : depois) {
            if (t < mudanca + 1s)
                continue;
            ++conferidos;
            EXPECT_GT(luma, 200u) << "quadro decidido " << (t - mudanca) / 1ms
                                  << " ms depois da mudança";
        }
        EXPECT_GE(conferidos, 1u);
        std::printf("quadros depois da mudança: %zu, conferidos: %zu\n", depois.size(), conferidos);
    }
    std::filesystem::remove_all(pasta);
}
