// Both engines reduce a high-resolution screen before encoding: a 1-pixel line must still reach
// the encoder as a darker row or column, whatever its position.
#include "pipeline/codec_dxgi.hpp"
#include "pipeline/motor_gdi.hpp"
#include "pipeline/tests/apoio_codec.hpp"

#include <telvix/encode/nv12_cpu.hpp>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::pipeline;
using namespace telvix::pipeline::teste;

namespace {

constexpr std::uint32_t kW = 3840, kH = 2160;

// White screen with one black line: row `posicao`, or column `posicao` when `coluna`.
std::vector<std::uint8_t> tela_com_linha(bool coluna, std::uint32_t posicao) {
    std::vector<std::uint8_t> v(std::size_t{kW} * kH * 4, 255);
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x)
            if ((coluna ? x : y) == posicao)
                std::fill_n(&v[4 * (std::size_t{y} * kW + x)], 3, 0);
    return v;
}

// Luma of the grey (v, v, v), by the conversion itself.
int luma_cinza(int v) {
    const std::vector<std::uint8_t> bgra(16, static_cast<std::uint8_t>(v));
    std::vector<std::uint8_t> nv12;
    encode::bgra_para_nv12_cpu(bgra, 2, 2, nv12);
    return nv12[0];
}

// The luma plane of `nv12` (w x h): the row or column `alvo` is the grey of a line covering
// 1 of `fator` source pixels (within a step of rounding), every other one stays white.
void verificar(const std::vector<std::uint8_t>& nv12, std::uint32_t w, std::uint32_t h,
               std::uint32_t fator, bool coluna, std::uint32_t alvo, const std::string& caso) {
    ASSERT_EQ(nv12.size(), std::size_t{w} * h * 3 / 2) << caso;
    const int cinza = static_cast<int>(255 * (fator - 1) / fator);
    const int mais_escuro = luma_cinza(cinza - 1), mais_claro = luma_cinza(cinza + 1);
    const int branco = luma_cinza(255);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const int v = nv12[std::size_t{y} * w + x];
            if ((coluna ? x : y) == alvo) {
                ASSERT_GE(v, mais_escuro) << caso << " em " << x << "," << y;
                ASSERT_LE(v, mais_claro) << caso << " em " << x << "," << y;
            } else {
                ASSERT_EQ(v, branco) << caso << " em " << x << "," << y;
            }
        }
}

// A screen copy that hands out one fixed picture and stops the engine after it.
class CopiaFixa final : public captura::CapturaGdi {
  public:
    CopiaFixa(std::vector<std::uint8_t> pixels, ControlesPipeline& c)
        : pixels_(std::move(pixels)), controles_(c) {
        monitor_.retangulo = {0, 0, static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH)};
    }
    captura::ResultadoCaptura<std::span<const std::uint8_t>> capturar_gdi() override {
        controles_.parar = true;
        return std::span<const std::uint8_t>(pixels_);
    }
    captura::TamanhoTela origem() const override {
        return {static_cast<std::int32_t>(kW), static_cast<std::int32_t>(kH)};
    }
    std::optional<captura::TamanhoTela> tamanho_atual() override { return origem(); }
    const captura::MonitorCaptura& monitor() const override { return monitor_; }

  private:
    std::vector<std::uint8_t> pixels_;
    ControlesPipeline& controles_;
    captura::MonitorCaptura monitor_;
};

}  // namespace

TEST(LinhasFinas, CodecDoMotorPrincipalMantemLinhaDeUmPixelAo2xE3x) {
    for (const auto& [altura_alvo, fator] : {std::pair{1080u, 2u}, std::pair{720u, 3u}}) {
        for (bool coluna : {false, true}) {
            for (std::uint32_t deslocamento = 0; deslocamento < fator; ++deslocamento) {
                BancadaCodec bancada(kW, kH, altura_alvo);
                const std::uint32_t alvo = 100;
                const auto recebido = bancada.codificar(
                    bancada.quadro(tela_com_linha(coluna, alvo * fator + deslocamento), 0, {}));
                verificar(recebido, kW / fator, kH / fator, fator, coluna, alvo,
                          "fator " + std::to_string(fator) + (coluna ? " coluna" : " linha") +
                              " deslocamento " + std::to_string(deslocamento));
            }
        }
    }
}

TEST(LinhasFinas, MotorDeReservaMantemLinhaDeUmPixelAo4x) {
    // The fallback engine encodes at 540 lines: a 2160-line screen is reduced 4 times.
    constexpr std::uint32_t fator = 4, alvo = 100;
    for (bool coluna : {false, true}) {
        for (std::uint32_t deslocamento = 0; deslocamento < fator; ++deslocamento) {
            BancadaMotor b;
            b.encoders.guardar_nv12 = true;
            ServicosMotor s = b.servicos();
            auto controles = b.controles;
            s.abrir_captura_gdi = [&, controles](std::optional<std::uint64_t>)
                -> captura::ResultadoCaptura<std::unique_ptr<captura::CapturaGdi>> {
                return std::make_unique<CopiaFixa>(
                    tela_com_linha(coluna, alvo * fator + deslocamento), *controles);
            };
            CanaisMotor canais{b.pedido, b.fila.first, b.controles, b.quadro_em_voo};
            ASSERT_TRUE(executar_motor_gdi(canais, s, "encode"));
            ASSERT_FALSE(b.encoders.nv12.empty());
            verificar(b.encoders.nv12.back().second, kW / fator, kH / fator, fator, coluna, alvo,
                      std::string(coluna ? "coluna" : "linha") + " deslocamento " +
                          std::to_string(deslocamento));
        }
    }
}
