// The fallback engine on a private virtual display: its stream decodes back to the screen, and
// a pipeline handed over to it in mid-stream goes on with a key frame.
#include "pipeline/motor_gdi.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"
#include "pipeline/tests/apoio_tela_x11.hpp"
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include <telvix/core/runtime.hpp>
#include <telvix/encode/decodificador_h264.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;
using namespace std::chrono_literals;

namespace {

// An encoder whose encodes fail while `quebrado` is set, as a failing device's would.
class EncoderQuebravel final : public encode::Encoder {
  public:
    // The flag is shared with the test and atomic because the test flips it while the pipeline's
    // capture thread is encoding.
    EncoderQuebravel(std::unique_ptr<encode::Encoder> e, std::shared_ptr<std::atomic<bool>> q)
        : e_(std::move(e)), quebrado_(std::move(q)) {}
    const std::string& nome() const override { return e_->nome(); }
    bool hardware() const override { return e_->hardware(); }
    bool controle_dinamico() const override { return e_->controle_dinamico(); }
    const encode::ConfigEncoder& config() const override { return e_->config(); }
    encode::ResultadoEncoder<void> set_bitrate(std::uint32_t bps) override {
        return e_->set_bitrate(bps);
    }
    encode::ResultadoEncoder<void> force_keyframe() override { return e_->force_keyframe(); }
    encode::ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t> nv12,
                                                          std::int64_t tempo,
                                                          std::int64_t duracao) override {
        // Fails before the wrapped encoder sees the frame, so a failed encode yields no packet and
        // leaves that encoder's state untouched.
        if (quebrado_->load())
            return std::unexpected(encode::ErroEncoder::sistema("ProcessInput", 5, "quebrado"));
        auto r = e_->codificar_nv12_memoria(nv12, tempo, duracao);
        trazer();
        return r;
    }
    encode::ResultadoEncoder<void> drenar(std::chrono::milliseconds limite) override {
        auto r = e_->drenar(limite);
        trazer();
        return r;
    }

  private:
    // Moves finished packets from the wrapped encoder into the inherited pendentes_. tirar_pacote
    // is not overridden here, so a packet left inside e_ would not reach the caller. Both encoding
    // and draining run this, even when the wrapped call returned an error.
    void trazer() {
        while (auto p = e_->tirar_pacote())
            pendentes_.push_back(std::move(*p));
    }
    std::unique_ptr<encode::Encoder> e_;
    std::shared_ptr<std::atomic<bool>> quebrado_;
};

class MotorGdiX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server has to be up before Desenho is created. On a skip both optionals stay empty
        // and the test body does not run.
        xvfb_ = XvfbPrivado::iniciar(640, 480);
        if (!xvfb_)
            GTEST_SKIP() << "Xvfb indisponível";
        desenho_.emplace(640, 480);
        ambiente_.executor = rt_.executor();
        ambiente_.servicos = ServicosMotor::reais(telemetria_.enviar());
        // What this test's pipelines learn about the machine stays with this test.
        ambiente_.servicos.achados = std::make_shared<AchadosMaquina>();
    }

    InscricaoPipeline inscrever() {
        auto r = inscrever_no_pipeline(ambiente_, {"sessao-gdi", 0, 2'000'000, 30}, "A");
        EXPECT_TRUE(r) << (r ? "" : r.error().texto());
        return std::move(*r);
    }

    // The next packet, decoded by the member's decoder.
    std::optional<std::pair<PacoteVideo, std::vector<encode::QuadroDecodificado>>> receber(
        Receptor<PacoteVideo>& rx, encode::DecodificadorH264& dec) {
        // Waits in slices of 50 ms, 200 at most, so about 10 s without a packet gives nothing
        // instead of hanging the test.
        std::optional<PacoteVideo> p;
        for (int i = 0; i < 200 && !p; ++i)
            p = rx.recv_bloqueante_por(50ms);
        if (!p)
            return std::nullopt;
        auto q = dec.decodificar(*p->dados);
        EXPECT_TRUE(q) << (q ? "" : q.error().texto());
        // Lets go of the in-flight guard while the packet itself is still returned to the test; a
        // guard kept longer could hold the next frame back.
        p->guarda_em_voo.reset();
        return std::pair{std::move(*p),
                         q ? std::move(*q) : std::vector<encode::QuadroDecodificado>{}};
    }

    // The hand-overs to the fallback engine so far (the software encoder's adaptation is
    // reported under the same name).
    std::vector<EventoGravado> entregas_ao_gdi() const {
        std::vector<EventoGravado> r;
        for (auto& e : telemetria_.de("motor_captura_fallback"))
            if (e.detalhes["para"] == "gdi")
                r.push_back(std::move(e));
        return r;
    }

    // In H.264, NAL type 5 is an IDR slice and type 7 a sequence parameter set. Asking for both
    // shows that a decoder can start at this packet without anything sent earlier.
    static bool tem_idr(const PacoteVideo& p) {
        const auto tipos = encode::tipos_nal_h264(*p.dados);
        return std::find(tipos.begin(), tipos.end(), 5) != tipos.end() &&
               std::find(tipos.begin(), tipos.end(), 7) != tipos.end();
    }

    // Members are destroyed in reverse order: the environment and the runtime go before the
    // telemetry they report to, and the display server goes last, after the drawing that uses it.
    std::optional<XvfbPrivado> xvfb_;
    std::optional<Desenho> desenho_;
    TelemetriaGravada telemetria_;
    Runtime rt_{2, 1};
    AmbientePipeline ambiente_;
};

}  // namespace

// Installs the fallback engine as the pipeline's main engine, so it runs from the first frame with
// no hand-over. The reference is read before subscribing and nothing redraws afterwards, so it
// still describes the screen when the first picture is compared.
TEST_F(MotorGdiX11, FluxoDoMotorDeReservaDecodificaParaATela) {
    const auto referencia = luma_da_tela();
    ASSERT_EQ(referencia.size(), 640u * 480);
    ambiente_.motor = [](CanaisMotor& c, const ServicosMotor& s) {
        return executar_motor_gdi(c, s, "gpu_reprovado");
    };
    auto dono = inscrever();
    auto rx = dono.tomar_receptor();
    auto dec = encode::DecodificadorH264::criar();
    ASSERT_TRUE(dec);
    auto primeiro = receber(rx, *dec);
    ASSERT_TRUE(primeiro);
    EXPECT_TRUE(primeiro->first.chave);
    EXPECT_TRUE(tem_idr(primeiro->first));
    ASSERT_EQ(primeiro->second.size(), 1u);
    const auto& q = primeiro->second[0];
    // 540 lines are imposed, and a 480-line screen is copied as it is.
    ASSERT_EQ(q.largura, 640u);
    ASSERT_EQ(q.altura, 480u);
    // Encoding is lossy, so the pictures are not compared for equality. On 8-bit luma, 30 dB means
    // a mean squared error of about 65 (255 * 255 / 1000), or roughly 8 levels per pixel.
    EXPECT_GT(encode::psnr(q.y, referencia), 30.0);
    EXPECT_EQ(dono.controles().estado_motor.motor.load(), kMotorGdi);
    EXPECT_EQ(dono.controles().altura_alvo.load(), 540u);
}

// Lets the regular engine deliver one good packet, then makes its encodes fail until the fallback
// engine takes over. One decoder reads the stream across the change, as a member's would, and the
// first packet seen after it must be a key frame showing the same screen.
TEST_F(MotorGdiX11, EntregaNoMeioDoFluxoSegueComKeyframeQueDecodificaParaATela) {
    const auto referencia = luma_da_tela();
    ASSERT_EQ(referencia.size(), 640u * 480);
    auto quebrado = std::make_shared<std::atomic<bool>>(false);
    // Takes an encoder factory and returns one that wraps what it creates. The original is
    // captured by value, so assigning the result back to the same service below does not make it
    // call itself. Creation errors pass through unchanged.
    auto quebravel = [quebrado](auto criar) {
        return [criar, quebrado](const encode::ConfigEncoder& c)
                   -> encode::ResultadoEncoder<std::unique_ptr<encode::Encoder>> {
            auto e = criar(c);
            if (!e)
                return std::unexpected(e.error());
            return std::make_unique<EncoderQuebravel>(std::move(*e), quebrado);
        };
    };
    ServicosMotor& s = ambiente_.servicos;
    // Both factories are wrapped because the machine decides whether the regular engine encodes in
    // hardware or software.
    s.criar_encoder_hardware = quebravel(s.criar_encoder_hardware);
    s.criar_encoder_software = quebravel(s.criar_encoder_software);
    s.motor_reserva = [quebrado](CanaisMotor& c, const ServicosMotor& sv, std::string_view m) {
        // All wrapped encoders share this flag, so it must be cleared before the fallback engine
        // starts to encode.
        quebrado->store(false);  // the fallback engine's own encoder works
        return executar_motor_gdi(c, sv, m);
    };

    auto dono = inscrever();
    auto rx = dono.tomar_receptor();
    auto dec = encode::DecodificadorH264::criar();
    ASSERT_TRUE(dec);
    ASSERT_TRUE(receber(rx, *dec));
    EXPECT_NE(dono.controles().estado_motor.motor.load(), kMotorGdi);

    // Every encode fails from now on: after the eleventh the fallback engine takes over. The
    // regular engine rebuilds its codec with each new frame, so the screen keeps reporting
    // frames meanwhile.
    std::jthread redesenho([this](std::stop_token fim) {
        while (!fim.stop_requested()) {
            desenho_->desenhar();
            std::this_thread::sleep_for(30ms);
        }
    });
    // Set before the key frame is requested; in the other order the regular engine could still
    // answer the request with a good packet.
    quebrado->store(true);
    dono.pedido_keyframe()->store(true);  // makes the regular engine encode at once
    std::optional<std::pair<PacoteVideo, std::vector<encode::QuadroDecodificado>>> depois;
    for (int i = 0; i < 100; ++i) {
        auto r = receber(rx, *dec);
        ASSERT_TRUE(r) << "o fluxo parou";
        // Packets queued before the failures may still arrive, so they are decoded and passed over
        // until both the engine state and the telemetry show the hand-over.
        if (dono.controles().estado_motor.motor.load() == kMotorGdi && !entregas_ao_gdi().empty()) {
            depois = std::move(r);
            break;
        }
    }
    ASSERT_TRUE(depois);
    const auto ev = entregas_ao_gdi();
    // A second event would mean that the pipeline was handed over more than once.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].detalhes["motivo"], "encode");
    EXPECT_TRUE(depois->first.chave);
    EXPECT_TRUE(tem_idr(depois->first));
    ASSERT_EQ(depois->second.size(), 1u);
    EXPECT_GT(encode::psnr(depois->second[0].y, referencia), 30.0);
}
