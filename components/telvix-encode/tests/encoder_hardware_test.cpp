/*
 * Tests the encoder that criar_encoder_hardware_em builds on a device, using a scripted device in
 * place of real hardware. The test sets switches in a Registro, the fake device reads them when
 * asked to open a stream, and the fake streams write back what happened to them. Each access unit
 * carries its stream's number and bitrate, so a test can tell from the bytes alone whether a rate
 * change kept the running stream or replaced it. The Registro is shared by reference, so it must
 * outlive the encoder.
 */
#include <telvix/encode/dispositivo_h264.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace telvix::encode;

namespace {

// What a scripted device did, kept by the test after the encoder took the device.
struct Registro {
    bool codifica_h264 = true;
    bool taxa_no_lugar = false;  // streams take a new bitrate while running
    int falhas_abertura = 0;     // the next openings that fail
    int aberturas = 0;           // streams opened
    int fechados = 0;            // streams dropped
    std::vector<std::uint32_t> taxas_no_lugar;
};

// A stream whose access units say which stream made them and at which bitrate:
// {0, 0, 0, 1, stream number, bitrate / 100 000}.
class FluxoFalso final : public Encoder {
  public:
    // The device raises aberturas before building the stream, so the first stream is number 1, not
    // 0.
    FluxoFalso(const ConfigEncoder& c, Registro& r) : config_(c), r_(r), numero_(r.aberturas) {}
    ~FluxoFalso() override { ++r_.fechados; }

    const std::string& nome() const override { return nome_; }
    bool hardware() const override { return true; }
    // Read from the Registro at each call. The tests expect a rate change to reach set_bitrate
    // here when this is true, and to open another stream when it is false.
    bool controle_dinamico() const override { return r_.taxa_no_lugar; }
    const ConfigEncoder& config() const override { return config_; }
    ResultadoEncoder<void> set_bitrate(std::uint32_t bps) override {
        r_.taxas_no_lugar.push_back(bps);
        // The next access unit takes its last byte from config_, so the new rate shows there: 500
        // 000 gives 5.
        config_.bitrate_bps = bps;
        return {};
    }
    ResultadoEncoder<void> force_keyframe() override {
        chave_ = true;
        return {};
    }
    ResultadoEncoder<void> codificar_nv12_memoria(std::span<const std::uint8_t>, std::int64_t tempo,
                                                  std::int64_t) override {
        PacoteH264 p;
        p.dados = {0,
                   0,
                   0,
                   1,
                   static_cast<std::uint8_t>(numero_),
                   static_cast<std::uint8_t>(config_.bitrate_bps / 100'000)};
        p.tempo = tempo;
        p.chave = chave_;
        // A key request lasts for one frame; without this reset every later unit would be marked
        // as a key frame.
        chave_ = false;
        pendentes_.push_back(std::move(p));
        return {};
    }
    ResultadoEncoder<void> drenar(std::chrono::milliseconds) override { return {}; }

  private:
    ConfigEncoder config_;
    // Not owned. The destructor still writes to it, so tests declare the Registro before the
    // encoder.
    Registro& r_;
    int numero_;
    bool chave_ = true;  // every stream starts with an IDR
    std::string nome_ = "falso (hardware)";
};

class DispositivoFalso final : public DispositivoH264 {
  public:
    explicit DispositivoFalso(Registro& r) : r_(r) {}
    bool codifica_h264() const override { return r_.codifica_h264; }
    ResultadoEncoder<std::unique_ptr<Encoder>> abrir_fluxo(const ConfigEncoder& c) override {
        // A failed opening uses up one planned failure and leaves aberturas alone, so failures
        // never use up a stream number.
        if (r_.falhas_abertura > 0) {
            --r_.falhas_abertura;
            return std::unexpected(ErroEncoder::sistema("SetOutputType", -5, "falha do driver"));
        }
        ++r_.aberturas;
        return std::make_unique<FluxoFalso>(c, r_);
    }

  private:
    Registro& r_;
};

const ConfigEncoder kConfig{320, 240, 2'000'000, 30};

std::unique_ptr<Encoder> criar(Registro& r) {
    auto e = criar_encoder_hardware_em(std::make_unique<DispositivoFalso>(r), kConfig);
    EXPECT_TRUE(e) << e.error().texto();
    return e ? std::move(*e) : nullptr;
}

// Encodes one frame and gives its access unit.
PacoteH264 um_quadro(Encoder& e, std::int64_t tempo) {
    // NV12 takes 3/2 bytes per pixel, here 115 200 bytes. The size matches kConfig, so both must
    // change together.
    const std::vector<std::uint8_t> nv12(320 * 240 * 3 / 2, 128);
    EXPECT_TRUE(e.codificar_nv12_memoria(nv12, tempo, 333'333));
    auto p = e.tirar_pacote();
    EXPECT_TRUE(p.has_value());
    EXPECT_EQ(e.pendentes(), 0u);
    return p ? std::move(*p) : PacoteH264{};
}

}  // namespace

TEST(EncoderHardware, DispositivoSemEntradaH264EhNenhumEncoderSemAbrirNada) {
    Registro r;
    r.codifica_h264 = false;
    auto e = criar_encoder_hardware_em(std::make_unique<DispositivoFalso>(r), kConfig);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().tipo, ErroEncoder::Tipo::NenhumEncoder);
    EXPECT_EQ(e.error().texto(), "nenhum encoder H.264 encontrado");
    EXPECT_EQ(r.aberturas, 0);
}

TEST(EncoderHardware, FalhaAoAbrirOPrimeiroFluxoEhDevolvida) {
    Registro r;
    r.falhas_abertura = 1;
    auto e = criar_encoder_hardware_em(std::make_unique<DispositivoFalso>(r), kConfig);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().tipo, ErroEncoder::Tipo::Sistema);
    // On the first opening the device's own error context comes through, unlike a failed rate
    // change, which reports "set_bitrate".
    EXPECT_EQ(e.error().contexto(), "SetOutputType");
}

TEST(EncoderHardware, TaxaMudadaNoLugarNaoReiniciaOFluxo) {
    Registro r;
    r.taxa_no_lugar = true;
    auto e = criar(r);
    ASSERT_TRUE(e);
    EXPECT_TRUE(um_quadro(*e, 0).chave);
    ASSERT_TRUE(e->set_bitrate(500'000));
    const auto p = um_quadro(*e, 333'333);
    EXPECT_FALSE(p.chave);
    EXPECT_EQ(p.dados, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 5}));  // same stream, new rate
    EXPECT_EQ(r.aberturas, 1);
    EXPECT_EQ(r.taxas_no_lugar, (std::vector<std::uint32_t>{500'000}));
    EXPECT_EQ(e->config().bitrate_bps, 500'000u);
}

TEST(EncoderHardware, TaxaSoNoInicioAbreUmFluxoNovoQueComecaComIdr) {
    Registro r;
    auto e = criar(r);
    ASSERT_TRUE(e);
    // Uses up the first stream's opening key frame, so a key frame after the rate change can only
    // come from a new stream.
    um_quadro(*e, 0);
    ASSERT_TRUE(e->set_bitrate(500'000));
    const auto p = um_quadro(*e, 333'333);
    EXPECT_TRUE(p.chave);
    EXPECT_EQ(p.dados, (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 5}));
    EXPECT_EQ(r.fechados, 1);  // the old stream is gone
    EXPECT_EQ(e->config().bitrate_bps, 500'000u);
    EXPECT_FALSE(um_quadro(*e, 666'666).chave);
}

TEST(EncoderHardware, RecriacaoQueFalhaDeixaOEncoderComoEstavaECodificando) {
    Registro r;
    auto e = criar(r);
    ASSERT_TRUE(e);
    um_quadro(*e, 0);
    // One planned failure for each pass of the loop: if a single set_bitrate tried to open twice,
    // the second pass would succeed and the test would fail.
    r.falhas_abertura = 2;
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        const auto falha = e->set_bitrate(500'000);
        ASSERT_FALSE(falha);
        EXPECT_EQ(falha.error().tipo, ErroEncoder::Tipo::Sistema);
        EXPECT_EQ(falha.error().contexto(), "set_bitrate");
        EXPECT_EQ(e->config().bitrate_bps, 2'000'000u);
    }
    // The first stream still runs at its rate, with no new key frame.
    for (int n = 1; n < 4; ++n) {
        const auto p = um_quadro(*e, n * 333'333);
        EXPECT_FALSE(p.chave);
        // Stream 1 at 2 000 000 / 100 000 = 20.
        EXPECT_EQ(p.dados, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 20}));
    }
    // The old stream must not be dropped before its replacement has opened.
    EXPECT_EQ(r.fechados, 0);
    // Once the device opens streams again, the change goes through.
    ASSERT_TRUE(e->set_bitrate(500'000));
    // The two failed openings were not counted, so this stream is number 2.
    EXPECT_EQ(um_quadro(*e, 4 * 333'333).dados, (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 5}));
}
