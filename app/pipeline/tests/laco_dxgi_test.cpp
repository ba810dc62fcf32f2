#include "pipeline/laco_dxgi.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"

#include <telvix/encode/nv12_cpu.hpp>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

TEST(LacoDxgi, RitmoSegueOFpsELimitadoPeloPedido) {
    struct Caso {
        std::uint32_t fps_pedido, fps_celula;
        Duracao intervalo;
        int quadros;
        std::size_t esperados;
    };
    const Caso casos[] = {
        // fps 0 paces at one frame a second: 30 frames 100 ms apart give frames 1, 11 and 21.
        {30, 0, 100ms, 30, 3},
        // fps above the cap in force (the request's 10) paces at 10: 300 ms of frames give 3.
        {10, 60, 10ms, 30, 3},
        // 30 fps from frames 10 ms apart: one every 33.3 ms, the held change going out at each
        // deadline (10, 43.3, ..., 276.7 ms).
        {30, 30, 10ms, 30, 9},
    };
    for (const auto& c : casos) {
        BancadaMotor b;
        b.definir_pedido({"s", 0, 3'000'000, c.fps_pedido});
        b.controles->fps = c.fps_celula;
        b.roteiro.quadros(c.quadros, c.intervalo);
        ASSERT_TRUE(b.executar());
        const auto pacotes = b.pacotes();
        EXPECT_EQ(pacotes.size(), c.esperados) << c.fps_pedido << "/" << c.fps_celula;
        ASSERT_FALSE(pacotes.empty());
        EXPECT_TRUE(pacotes.front().chave);
        EXPECT_EQ(pacotes.front().duracao, 1ms);  // the first packet has no predecessor
    }
}

TEST(LacoDxgi, MudancaAntesDoPrazoSaiNoPrazoENaoNaRepeticaoOciosa) {
    struct Caso {
        std::uint32_t perfil, fps;
    };
    // Profile 7 repeats a still image every 100 ms, profile 6 every second; 12 fps is the
    // software encoder's first ceiling.
    for (const Caso c : {Caso{7, 30}, Caso{7, 12}, Caso{6, 30}, Caso{6, 12}}) {
        BancadaMotor b;
        b.definir_pedido({"s", 0, 3'000'000, c.fps});
        b.controles->perfil_latencia = c.perfil;
        b.roteiro.quadros(1, 50ms);
        std::vector<PacoteVideo> primeiro;
        // The sender takes the first packet, so nothing is in flight when the change comes.
        b.roteiro.acao([&] {
            primeiro = b.pacotes();
            for (auto& x : primeiro)
                x.guarda_em_voo.reset();
        });
        b.roteiro.quadros(1, 10ms);  // a change before the first frame's deadline
        b.roteiro.nada(3);           // then a still screen
        ASSERT_TRUE(b.executar());
        ASSERT_EQ(primeiro.size(), 1u);
        const auto resto = b.pacotes();
        ASSERT_FALSE(resto.empty()) << "perfil " << c.perfil << ", " << c.fps << " fps";
        // The change went out at the deadline: one frame interval after the first frame.
        const auto intervalo = std::chrono::nanoseconds(1'000'000'000 / c.fps);
        EXPECT_EQ(resto[0].instante_captura - primeiro[0].instante_captura, intervalo)
            << "perfil " << c.perfil << ", " << c.fps << " fps";
        EXPECT_EQ(resto[0].duracao, intervalo);
    }
}

namespace {
// A microsecond field of a log line.
std::int64_t campo_us(const std::string& linha, std::string_view nome) {
    const auto i = linha.find(std::string(nome) + "=");
    EXPECT_NE(i, std::string::npos) << nome << " em " << linha;
    return i == std::string::npos ? -1 : std::stoll(linha.substr(i + nome.size() + 1));
}
}  // namespace

TEST(LacoDxgi, RastroDeVideoMostraQuantoCadaMudancaEsperou) {
    for (const bool ligado : {true, false}) {
        LogGravado log;
        BancadaMotor b;
        b.rastrear_video = ligado;
        b.controles->perfil_latencia = 4;  // a repeat every 100 ms, no in-flight rule
        b.roteiro.quadros(1, 50ms);
        b.roteiro.quadros(1, 10ms);  // 23.3 ms before the first frame's deadline
        b.roteiro.nada(2);           // a still screen: a repeat after 100 ms
        ASSERT_TRUE(b.executar());
        const auto linhas = log.linhas("rastro de vídeo: quadro codificado");
        if (!ligado) {
            EXPECT_TRUE(linhas.empty());  // nothing is logged unless asked for
            continue;
        }
        ASSERT_EQ(linhas.size(), b.pacotes().size());
        ASSERT_GE(linhas.size(), 3u);
        // The first change was encoded as soon as it was noticed; the second waited for the
        // deadline; the repeat had no change behind it.
        EXPECT_EQ(campo_us(linhas[0], "decisao_us") - campo_us(linhas[0], "alteracao_us"), 0);
        // (23 333.3 us, in whole microseconds of two instants)
        EXPECT_NEAR(campo_us(linhas[1], "decisao_us") - campo_us(linhas[1], "alteracao_us"),
                    1'000'000 / 30 - 10'000, 1);
        EXPECT_EQ(campo_us(linhas[2], "alteracao_us"), 0);
        for (const auto& l : linhas)
            EXPECT_GE(campo_us(l, "codificado_us"), campo_us(l, "copia_us")) << l;
    }
}

TEST(LacoDxgi, MudancasMaisRapidasQueOFpsSoCopiamATelaQuandoUmQuadroEhDevido) {
    // A small area repainting at 200 Hz for one second, encoded at 30 fps.
    BancadaMotor b;
    b.roteiro.quadros(200, 5ms);
    ASSERT_TRUE(b.executar());
    const auto p = b.pacotes();
    ASSERT_GE(p.size(), 2u);
    // Every copy of the screen was encoded, one per frame interval; no change was copied to be
    // thrown away.
    EXPECT_EQ(b.roteiro.copias, static_cast<int>(p.size()));
    for (std::size_t i = 1; i < p.size(); ++i)
        EXPECT_EQ(p[i].duracao, std::chrono::nanoseconds(1'000'000'000 / 30)) << i;
    ASSERT_EQ(b.roteiro.instantes_copia.size(), p.size());
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_EQ(b.roteiro.instantes_copia[i], p[i].instante_captura) << i;
}

TEST(LacoDxgi, RepeticaoOciosaReusaAImagemECopiaATelaInteiraSoUmaVezPorSegundo) {
    LogGravado log;
    BancadaMotor b;
    b.controles->perfil_latencia = 4;  // a repeat every 100 ms, and a refresh
    b.roteiro.quadros(1, 50ms);
    b.roteiro.nada(30);  // three seconds of a still screen
    ASSERT_TRUE(b.executar());
    EXPECT_EQ(log.contar("refresh de qualidade após ociosidade enviado"), 1u);
    EXPECT_GE(b.pacotes().size(), 20u);  // the repeats went out
    // The first copy, the refresh's key frame and about one a second after it; the other
    // repeats show the copy they have.
    EXPECT_EQ(b.roteiro.copias, 1 + b.roteiro.copias_inteiras);
    EXPECT_GE(b.roteiro.copias_inteiras, 3);
    EXPECT_LE(b.roteiro.copias_inteiras, 4);
    const auto& t = b.roteiro.instantes_copia;
    for (std::size_t i = 2; i < t.size(); ++i)
        EXPECT_GE(t[i] - t[i - 1], 1s) << i;
}

namespace {

// Pixels that differ with `base`, and their NV12 as the engine's conversion makes it.
std::function<void(std::span<std::uint8_t>)> pintura(std::uint8_t base) {
    return [base](std::span<std::uint8_t> p) {
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>(base + i * 7 % 251);
    };
}
std::vector<std::uint8_t> nv12_de(std::uint8_t base) {
    std::vector<std::uint8_t> imagem(64 * 48 * 4), nv12;
    pintura(base)(imagem);
    encode::bgra_para_nv12_cpu(imagem, 64, 48, nv12);
    return nv12;
}

}  // namespace

// The screen changes and the capture never says so. On a still screen, every frame decided a
// second or more after that change shows it, whether repeats go out every 100 ms or once a
// second; a key frame asked for meanwhile shows it at once.
TEST(LacoDxgi, MudancaNaoAvisadaApareceEmAteUmSegundoNaTelaParada) {
    struct Caso {
        std::uint32_t perfil;
        bool pedir_keyframe;
    };
    for (const Caso c : {Caso{4, false}, Caso{7, false}, Caso{2, false}, Caso{2, true}}) {
        SCOPED_TRACE(testing::Message()
                     << "perfil " << c.perfil << " keyframe " << c.pedir_keyframe);
        BancadaMotor b;
        b.controles->perfil_latencia = c.perfil;
        b.encoders.guardar_nv12 = true;
        b.roteiro.pintar = pintura(0);
        b.roteiro.quadros(1, 50ms);
        b.roteiro.nada(7, 100ms);
        std::optional<Instante> mudanca;
        // Under profile 7 a frame waits for the one before it to be taken: the sender takes
        // each at once.
        std::vector<PacoteVideo> pacotes;
        auto consumir = [&] {
            for (auto& x : b.pacotes()) {
                x.guarda_em_voo.reset();
                pacotes.push_back(std::move(x));
            }
        };
        b.roteiro.acao([&] {
            consumir();
            b.roteiro.pintar = pintura(100);  // what the next copy of the screen shows
            mudanca = b.relogio.agora();
        });
        b.roteiro.nada(1, 100ms);
        if (c.pedir_keyframe) {
            b.roteiro.acao([&] { b.controles->pedido_keyframe->store(true); });
            b.roteiro.nada(1, 300ms);
        }
        for (int i = 0; i < 25; ++i) {
            b.roteiro.acao(consumir);
            b.roteiro.nada(1, 100ms);
        }
        ASSERT_TRUE(b.executar());
        consumir();
        ASSERT_TRUE(mudanca);
        ASSERT_EQ(pacotes.size(), b.encoders.nv12.size());
        const auto antes = nv12_de(0), depois = nv12_de(100);
        std::size_t vistos_depois = 0;
        for (std::size_t i = 0; i < pacotes.size(); ++i) {
            const auto& nv12 = b.encoders.nv12[i].second;
            const Instante t = pacotes[i].instante_captura;
            if (t < *mudanca) {
                EXPECT_TRUE(nv12 == antes) << "quadro " << i << " antes da mudança";
            }
            if (t >= *mudanca + 1s || (c.pedir_keyframe && pacotes[i].chave && t > *mudanca)) {
                EXPECT_TRUE(nv12 == depois) << "quadro " << i << " decidido "
                                            << (t - *mudanca) / 1ms << " ms depois da mudança";
                ++vistos_depois;
            }
        }
        EXPECT_GE(vistos_depois, 1u);
    }
}

TEST(LacoDxgi, PedidoDeKeyframeCodificaAntesDoPrazo) {
    BancadaMotor b;
    b.definir_pedido({"s", 0, 3'000'000, 1});  // one frame a second
    b.roteiro.quadros(3, 100ms);
    b.roteiro.acao([&] { b.controles->pedido_keyframe->store(true); });
    b.roteiro.quadros(2, 100ms);
    ASSERT_TRUE(b.executar());
    const auto pacotes = b.pacotes();
    ASSERT_EQ(pacotes.size(), 2u);
    EXPECT_TRUE(pacotes[1].chave);
    EXPECT_EQ(pacotes[1].duracao, 300ms);
    EXPECT_FALSE(b.controles->pedido_keyframe->load());
}

TEST(LacoDxgi, QuadroEmVooAdiaAMudancaUmIntervaloPorVezAteOPacoteSerConsumido) {
    BancadaMotor b;
    b.controles->perfil_latencia = 7;
    b.roteiro.quadros(1, 40ms);  // encoded at 40 ms; its packet stays queued
    b.roteiro.quadros(1, 40ms);  // 80 ms: the first is still in flight, so skipped
    b.roteiro.acao([&] { b.controles->pedido_keyframe->store(true); });
    b.roteiro.nada(1, 30ms);  // the request waits for the retry at 113.3 ms: skipped again
    std::vector<PacoteVideo> consumidos;
    std::uint64_t descartes = 0;
    b.roteiro.acao([&] {  // the sender takes it at 130 ms
        descartes = b.controles->descartes_pre_encode.load();
        consumidos = b.pacotes();
        for (auto& x : consumidos)
            x.guarda_em_voo.reset();
    });
    b.roteiro.nada(1, 20ms);
    b.roteiro.nada(3);
    ASSERT_TRUE(b.executar());
    ASSERT_EQ(consumidos.size(), 1u);
    EXPECT_EQ(descartes, 2u);
    const auto resto = b.pacotes();
    ASSERT_GE(resto.size(), 1u);
    // The held change went out one frame interval after the last skip, as the key frame that
    // was asked for.
    EXPECT_EQ(resto[0].instante_captura - consumidos[0].instante_captura,
              40ms + 2 * std::chrono::nanoseconds(1'000'000'000 / 30));
    EXPECT_TRUE(resto[0].chave);
    EXPECT_NE(resto[0].guarda_em_voo, nullptr);
    EXPECT_EQ(b.roteiro.copias, 2);  // skipped changes were never copied
}

TEST(LacoDxgi, TrocaParaMonitorQueNaoAbreMantemOAtual) {
    BancadaMotor b;
    b.roteiro.quadros(2, 50ms);
    b.roteiro.acao([&] { b.controles->monitor_solicitado = 3; });
    b.roteiro.quadros(2, 50ms);
    ASSERT_TRUE(b.executar());
    EXPECT_EQ(b.controles->monitor_solicitado.load(), 0u);
    EXPECT_EQ(b.controles->monitor_recusado.load(), 3);
    EXPECT_EQ(b.controles->monitor_atual.load(), 0u);
    EXPECT_EQ(b.pacotes().size(), 4u);  // capture went on, codec kept
    EXPECT_EQ(b.encoders.criados.size(), 1u);
}

TEST(LacoDxgi, TrocaConfirmadaNoPrimeiroQuadroOuRevertidaQuandoEleFalha) {
    {
        BancadaMotor b;
        b.roteiro.abriveis = {0, 1};
        b.roteiro.quadros(1, 50ms);
        b.roteiro.acao([&] { b.controles->monitor_solicitado = 1; });
        b.roteiro.quadros(2, 50ms);  // the switch takes effect at the next turn
        ASSERT_TRUE(b.executar());
        EXPECT_EQ(b.controles->monitor_atual.load(), 1u);
        ASSERT_EQ(b.telemetria.de("monitor_troca_confirmada").size(), 1u);
        EXPECT_EQ(b.telemetria.de("monitor_troca_confirmada")[0].detalhes["monitor"], 1);
        const auto p = b.pacotes();
        ASSERT_EQ(p.size(), 3u);
        EXPECT_TRUE(p[2].chave);  // a switch asks for a key frame
    }
    {
        BancadaMotor b;
        b.roteiro.abriveis = {0, 1};
        b.roteiro.quadros(1, 50ms);
        b.roteiro.acao([&] { b.controles->monitor_solicitado = 1; });
        b.roteiro.quadros(1, 50ms);
        b.roteiro.acao([&] { b.encoders.falhas_pendentes = 1; });  // the candidate's first encode
        b.roteiro.quadros(2, 50ms);
        ASSERT_TRUE(b.executar());
        EXPECT_EQ(b.controles->monitor_atual.load(), 0u);
        EXPECT_EQ(b.controles->monitor_solicitado.load(), 0u);
        EXPECT_EQ(b.controles->monitor_recusado.load(), 1);
        const auto rev = b.telemetria.de("monitor_revertido");
        ASSERT_EQ(rev.size(), 1u);
        EXPECT_EQ(rev[0].detalhes["monitor_falhou"], 1);
        EXPECT_EQ(rev[0].detalhes["monitor_restaurado"], 0);
        EXPECT_EQ(rev[0].sessao_id, "sessao-teste");
    }
}

TEST(LacoDxgi, CinquentaFalhasDeCapturaSeguemAQuinquagesimaPrimeiraEncerra) {
    const auto erro = captura::ErroCaptura::sistema("AcquireNextFrame", 5, "falhou");
    {
        BancadaMotor b;
        b.roteiro.erros(50, erro);
        b.roteiro.quadros(1, 10ms);
        b.roteiro.erros(50, erro);  // the frame reset the count
        ASSERT_TRUE(b.executar());
        EXPECT_EQ(b.pacotes().size(), 1u);
    }
    {
        BancadaMotor b;
        b.roteiro.erros(51, erro);
        auto r = b.executar();
        ASSERT_FALSE(r);
        ASSERT_NE(r.error().captura(), nullptr);
        EXPECT_EQ(r.error().captura()->contexto(), "AcquireNextFrame");
        const auto falhas = b.telemetria.de("monitor_poll_falhou");
        ASSERT_EQ(falhas.size(), 51u);
        EXPECT_EQ(falhas.back().detalhes["tentativa"], 51);
    }
}

TEST(LacoDxgi, AlturaMudaSemQuadroEhAdiadaEComQuadroRecriaOCodec) {
    BancadaMotor b;
    b.roteiro.acao([&] { b.controles->altura_alvo = 24; });  // before any frame
    b.roteiro.nada(1);
    b.roteiro.quadros(2, 50ms);
    b.roteiro.acao([&] { b.controles->altura_alvo = 0; });
    b.roteiro.quadros(2, 50ms);
    ASSERT_TRUE(b.executar());
    const auto adiado = b.telemetria.de("codec_reconfig_adiado");
    ASSERT_EQ(adiado.size(), 1u);
    EXPECT_EQ(adiado[0].detalhes["motivo"], "sem_frame");
    EXPECT_EQ(adiado[0].detalhes["altura_destino"], 24);
    ASSERT_EQ(b.encoders.criados.size(), 2u);
    EXPECT_EQ(b.encoders.criados[0], (encode::ConfigEncoder{32, 24, 3'000'000, 30}));
    EXPECT_EQ(b.encoders.criados[1], (encode::ConfigEncoder{64, 48, 3'000'000, 30}));
    ASSERT_EQ(b.telemetria.de("codec_reconfig_fim").size(), 1u);
    const auto p = b.pacotes();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(p[3].chave);  // the rebuilt codec starts with a key frame
}

TEST(LacoDxgi, ParadaDrenaEFilaFechadaEncerraSemDrenar) {
    {
        BancadaMotor b;
        b.roteiro.quadros(2, 50ms);
        ASSERT_TRUE(b.executar());
        EXPECT_EQ(b.encoders.drenados, 1);
    }
    {
        BancadaMotor b;
        b.fila.second.close();
        b.roteiro.quadros(5, 50ms);
        ASSERT_TRUE(b.executar());
        EXPECT_EQ(b.encoders.drenados, 0);
        EXPECT_EQ(b.encoders.codificados, 1);
    }
}

TEST(LacoDxgi, TelaParadaRecebeUmRefreshComBoostERepeticoesPorSegundo) {
    LogGravado log;
    BancadaMotor b;
    b.controles->perfil_latencia = 6;
    b.roteiro.quadros(1, 50ms);
    b.roteiro.nada(50);  // five seconds of a still screen
    ASSERT_TRUE(b.executar());
    EXPECT_EQ(log.contar("refresh de qualidade após ociosidade enviado"), 1u);
    const auto p = b.pacotes();
    ASSERT_GE(p.size(), 5u);
    ASSERT_LE(p.size(), 7u);  // the frame, the refresh, then about one repeat a second
    EXPECT_TRUE(p[1].chave);
    for (std::size_t i = 2; i < p.size(); ++i)
        EXPECT_FALSE(p[i].chave);
    // The refresh went out at twice the bitrate, and the next repeat at the normal one.
    ASSERT_GE(b.encoders.bitrates.size(), 2u);
    EXPECT_EQ(b.encoders.bitrates[0], 6'000'000u);
    EXPECT_EQ(b.encoders.bitrates[1], 3'000'000u);
}

TEST(LacoDxgi, FalhaAoCriarCodecTentaDeNovoEDepoisEncerra) {
    BancadaMotor b;
    b.encoders.falhas_criacao = 10;
    b.roteiro.quadros(10, 50ms);
    auto r = b.executar();
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().encoder(), nullptr);
    EXPECT_EQ(r.error().encoder()->contexto(), "SetOutputType");
    // The hardware encoder is given up first, then one more try: three attempts in all.
    EXPECT_EQ(b.encoders.falhas_criacao, 7);
}

TEST(LacoDxgi, RepeticoesOciosasCodificamONv12GuardadoEOEncoderRecriadoUmaCopiaNova) {
    // A still screen under the software encoder, whose cheap encodes raise its frame-rate
    // ceiling after 15 s and rebuild it. The held image's pixels are scribbled over after a
    // second: repeats that converted it again would show the scribble; the copies of the
    // screen, taken once a second and for the rebuilt encoder's key frame, do not have it.
    BancadaMotor b;
    b.erro_hardware = encode::ErroEncoder::nenhum_encoder();
    b.controles->perfil_latencia = 4;  // a repeat every 100 ms
    b.encoders.guardar_nv12 = true;
    b.encoders.ao_codificar = [&] { b.relogio.avancar(10ms); };
    auto pintar = [](std::uint8_t base) {
        return [base](std::span<std::uint8_t> p) {
            for (std::size_t i = 0; i < p.size(); ++i)
                p[i] = static_cast<std::uint8_t>(base + i * 7 % 251);
        };
    };
    b.roteiro.pintar = pintar(0);
    b.roteiro.quadros(1, 50ms);
    b.roteiro.nada(10);
    b.roteiro.acao([&] { pintar(100)(b.roteiro.ultima_imagem); });
    b.roteiro.nada(170);
    ASSERT_TRUE(b.executar());
    std::vector<std::uint8_t> imagem(64 * 48 * 4), antes, depois;
    pintar(0)(imagem);
    encode::bgra_para_nv12_cpu(imagem, 64, 48, antes);
    pintar(100)(imagem);
    encode::bgra_para_nv12_cpu(imagem, 64, 48, depois);
    ASSERT_NE(antes, depois);
    // The last encoder is the rebuild for the raised ceiling (the ones before it: the first
    // codec and the one rebuilt for the software path's 720 lines, both before the scribble).
    ASSERT_FALSE(b.encoders.criados.empty());
    const std::size_t recriado = b.encoders.criados.size() - 1;
    ASSERT_EQ(b.encoders.criados[recriado].fps, 17u);
    std::size_t primeiro = 0, segundo = 0;
    for (const auto& [encoder, nv12] : b.encoders.nv12) {
        if (encoder != recriado) {
            ++primeiro;
            ASSERT_EQ(nv12, antes) << "quadro " << primeiro;
        } else {
            ++segundo;
            ASSERT_EQ(nv12, antes) << "quadro " << segundo << " do encoder recriado";
        }
    }
    EXPECT_GT(primeiro, 100u);
    EXPECT_GT(segundo, 0u);
}
