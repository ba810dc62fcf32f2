#pragma once
// The shared capture pipeline as the session's image settings use it: the image-owner
// operations and the cells they read. The host session wires its pipeline subscription
// behind it.
#include <cstdint>
#include <string>

namespace telvix::app {

// Frame rate and bitrate (bits per second) in force after a request.
struct TaxaVideo {
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    friend bool operator==(const TaxaVideo&, const TaxaVideo&) = default;
};

// Engine names as the pipeline reports them.
inline constexpr std::string_view kMotorDxgi = "dxgi";
inline constexpr std::string_view kMotorDxgiSw = "dxgi_sw";

class PipelineImagem {
  public:
    virtual ~PipelineImagem() = default;

    // This session is the image owner (first entry of the participant list).
    virtual bool dono_da_imagem() = 0;

    // Owner operations. A session that is not the image owner changes nothing and gets the
    // values in force back.
    virtual TaxaVideo aplicar_config_manual(std::uint32_t fps, std::uint32_t bitrate) = 0;
    virtual TaxaVideo aplicar_taxa_controlador(std::uint32_t fps, std::uint32_t bitrate) = 0;
    virtual TaxaVideo pedir_config_controlador(std::uint32_t fps, std::uint32_t bitrate,
                                               std::uint32_t altura) = 0;
    virtual void definir_altura_alvo(std::uint32_t altura) = 0;
    virtual std::uint32_t definir_perfil_latencia(std::uint32_t perfil) = 0;
    // Changes `limites_impostos` from true to false when this session is still the owner.
    virtual void limpar_limites_impostos() = 0;

    // Cells of the pipeline.
    virtual std::uint32_t fps() const = 0;
    virtual std::uint32_t bitrate_bps() const = 0;
    virtual std::uint32_t teto_fps() const = 0;
    virtual std::uint32_t altura_alvo() const = 0;
    virtual std::uint32_t altura_maxima() const = 0;  // 0: no known limit
    virtual bool limites_impostos() const = 0;
    virtual bool reconfig_cara() const = 0;
    // The engine in use: "dxgi", "gdi", "dxgi_sw" or "desconhecido".
    virtual std::string motor() const = 0;
};

}  // namespace telvix::app
