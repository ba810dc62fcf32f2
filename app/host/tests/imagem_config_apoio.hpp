#pragma once
// A pipeline that applies the image owner's limits like the shared pipeline does, and an
// in-memory store of the network ceiling.
#include "controle_transporte/teto_rede.hpp"
#include "host/imagem_config_portas.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <vector>

namespace telvix::app::teste_imagem {

struct ChamadaPipeline {
    std::string op;
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t altura = 0;
    friend bool operator==(const ChamadaPipeline&, const ChamadaPipeline&) = default;
    friend std::ostream& operator<<(std::ostream& o, const ChamadaPipeline& c) {
        return o << c.op << "(" << c.fps << ", " << c.bitrate << ", " << c.altura << ")";
    }
};

struct PipelineFalso final : PipelineImagem {
    bool dono = true;
    std::uint32_t fps_ = 30;
    std::uint32_t bitrate_ = 3'000'000;
    std::uint32_t teto_fps_ = 30;
    std::uint32_t altura_alvo_ = 0;
    std::uint32_t altura_maxima_ = 0;
    std::uint32_t perfil_ = 7;
    bool limites_impostos_ = false;
    bool reconfig_cara_ = false;
    std::string motor_ = "dxgi";
    std::vector<ChamadaPipeline> chamadas;

    bool dono_da_imagem() override { return dono; }
    TaxaVideo aplicar(std::string op, std::uint32_t fps, std::uint32_t bitrate,
                      std::uint32_t piso_fps, std::uint32_t piso_bitrate) {
        chamadas.push_back({std::move(op), fps, bitrate, 0});
        if (!dono)
            return {fps_, bitrate_};
        fps_ = fps < piso_fps ? piso_fps : std::min({fps, std::max(teto_fps_, piso_fps), 30u});
        bitrate_ = std::clamp(bitrate, piso_bitrate, 8'000'000u);
        return {fps_, bitrate_};
    }
    TaxaVideo aplicar_config_manual(std::uint32_t fps, std::uint32_t bitrate) override {
        return aplicar("manual", fps, bitrate, 8, 700'000);
    }
    TaxaVideo aplicar_taxa_controlador(std::uint32_t fps, std::uint32_t bitrate) override {
        return aplicar("taxa_controlador", fps, bitrate, 5, 200'000);
    }
    TaxaVideo pedir_config_controlador(std::uint32_t fps, std::uint32_t bitrate,
                                       std::uint32_t altura) override {
        auto r = aplicar("config_controlador", fps, bitrate, 5, 200'000);
        chamadas.back().altura = altura;
        if (dono)
            guardar_altura(altura);
        return r;
    }
    void guardar_altura(std::uint32_t altura) {
        altura_alvo_ = altura_maxima_ != 0 && (altura == 0 || altura > altura_maxima_)
                           ? altura_maxima_
                           : altura;
        limites_impostos_ = false;
    }
    void definir_altura_alvo(std::uint32_t altura) override {
        chamadas.push_back({"altura", 0, 0, altura});
        if (dono)
            guardar_altura(altura);
    }
    std::uint32_t definir_perfil_latencia(std::uint32_t perfil) override {
        chamadas.push_back({"perfil", perfil, 0, 0});
        if (dono)
            perfil_ = perfil == 0 ? 1 : std::min(perfil, 7u);
        return perfil_;
    }
    void limpar_limites_impostos() override {
        if (dono)
            limites_impostos_ = false;
    }
    std::uint32_t fps() const override { return fps_; }
    std::uint32_t bitrate_bps() const override { return bitrate_; }
    std::uint32_t teto_fps() const override { return teto_fps_; }
    std::uint32_t altura_alvo() const override { return altura_alvo_; }
    std::uint32_t altura_maxima() const override { return altura_maxima_; }
    bool limites_impostos() const override { return limites_impostos_; }
    bool reconfig_cara() const override { return reconfig_cara_; }
    std::string motor() const override { return motor_; }
};

struct TetoRedeMemoria final : ArmazemTetoRede {
    std::optional<std::uint8_t> guardado;
    std::vector<std::uint8_t> gravados;
    std::optional<std::uint8_t> ler_teto_rede() override { return guardado; }
    void gravar_teto_rede(std::uint8_t nivel) override {
        gravados.push_back(nivel);
        guardado = nivel;
    }
};

}  // namespace telvix::app::teste_imagem
