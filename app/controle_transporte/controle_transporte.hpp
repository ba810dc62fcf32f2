#pragma once
// Adaptive quality of the video sent to one agent.
//
// A pure state machine: it does no I/O, reads no clock, takes no lock and allocates nothing.
// The host session turns every `perf_feedback` of the agent into an AmostraTransporte, runs one
// step, and applies the limits the step returns (if any) to the capture pipeline.
//
// Levels go from 0 (the configured image) to 5 (the most reduced). Two bad samples in a row
// step one level down; a second the agent reports it decoded nothing while frames went out steps
// two; a run of good samples steps one level up. A level reached by an up-step that fails twice
// becomes a learned ceiling, which blocks better levels for a while and is stored for the next
// session on this machine.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace telvix::app {

// Limits of one quality level. altura 0 means the captured (native) height.
struct LimitesNivel {
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;  // bits per second
    std::uint32_t altura = 0;
    friend bool operator==(const LimitesNivel&, const LimitesNivel&) = default;
};

// The image a session starts with before any configuration: 30 fps, 3 Mbps, native height.
inline constexpr LimitesNivel kLimitesBaseInicial{30, 3'000'000, 0};
inline constexpr std::uint8_t kNivelMaximo = 5;
// Steps during which a learned ceiling blocks better levels (about three minutes).
inline constexpr std::uint16_t kBloqueioTetoAmostras = 180;

// One observation of the agent's reception, with the host's own two measurements.
struct AmostraTransporte {
    bool rtt_valido = false;
    std::uint32_t rtt_ms = 0;  // 0 when not valid
    std::uint32_t buffer_ms = 0;
    std::uint32_t frames_descartados_delta = 0;
    std::uint32_t congelamentos_delta = 0;  // carried for reports; the step ignores it
    std::uint32_t send_video_ms = 0;
    std::uint32_t frame_age_ms = 0;
    std::uint32_t perdidos_delta = 0;
    bool ativo = false;
    bool video_vivo = false;
    bool rota = false;  // the agent's selected route is relayed
    bool conteudo_estatico = false;
    // The agent's report is whole (every key it sends, each of its type) and says outright
    // that it decoded nothing in the interval. A `video_vivo` false that comes from a missing
    // or mistyped key never sets it.
    bool nada_decodificado = false;
    // The host's own count: video frames it wrote to this agent's track since the previous
    // sample. With `nada_decodificado` it tells a frozen picture (frames went out, none was
    // decoded) from a screen that simply did not change.
    std::uint32_t quadros_enviados_delta = 0;
};

// Frames sent in one sample interval without any decoded at the agent that make the picture
// count as frozen.
inline constexpr std::uint32_t kQuadrosEnviadosCongelado = 2;

// The agent reported that it decoded nothing while the host kept sending: the link is failing,
// whatever the other measures say. Anything short of that report (an empty or partial message,
// a page that does not say whether its video is live) only suspends the counting, like any
// sample whose video is not live.
bool video_congelado(const AmostraTransporte& amostra);

// Reason of the controller's last change.
enum class MotivoControle : std::uint8_t {
    Inicial,
    DicaRede,
    Preferencia,
    Rota,
    ConteudoEstatico,
    Pressao,
    RecuperacaoFalhou,
    TetoAprendido,
    Recuperacao,
    RecuperacaoResolucao,
    AlturaAdiada,
};

// The motivo as it travels in logs, telemetry and to the agent ("pressao", "teto_aprendido"...).
std::string_view texto_motivo(MotivoControle motivo);

enum class ClasseAmostra : std::uint8_t { Boa, Neutra, Ruim };

struct ControleTransporte {
    MotivoControle motivo = MotivoControle::Inicial;
    LimitesNivel base = kLimitesBaseInicial;
    LimitesNivel aplicado = kLimitesBaseInicial;
    std::array<std::uint8_t, kNivelMaximo + 1> falhas{};  // failed recoveries per level
    std::uint16_t bloqueio_subida_amostras = 0;
    std::uint16_t amostras_desde_altura = 20;
    std::uint8_t nivel = 0;
    std::uint8_t amostras_ruins = 0;
    std::uint8_t amostras_boas = 0;
    std::uint8_t espera = 0;
    bool recuperacao_pendente = false;
    std::uint8_t nivel_recuperado = 0;
    std::optional<std::uint8_t> teto_aprendido;
    bool rota = false;
    bool conteudo_estatico = false;
    bool subida_bloqueada = false;
    bool resolucao_cara = false;
};

// A controller at level 0 with the given base ("inicial").
ControleTransporte novo_controle_transporte(LimitesNivel base = kLimitesBaseInicial);

// A controller that starts at a recent network hint: level min(dica, 5), its limits computed
// without the relay and static-content caps, the hint reported as the learned ceiling without
// blocking anything ("dica_rede").
ControleTransporte nivel_inicial_transporte(LimitesNivel base, std::uint8_t dica);

// The image owner set a manual configuration: the values in force become the base at level 0
// ("preferencia"). The route, static-content and costly-height flags are kept.
void redefinir_controle_transporte(ControleTransporte& controle, LimitesNivel em_vigor);

// The level table applied to the controller's base and flags.
LimitesNivel limites_nivel_qualidade(const ControleTransporte& controle, std::uint8_t nivel);

ClasseAmostra classificar_amostra(const AmostraTransporte& amostra);

// One step. A result asks the caller to apply those limits (already stored as `aplicado`);
// none leaves the limits in force unchanged.
std::optional<LimitesNivel> passo_controle_transporte(ControleTransporte& controle,
                                                      const AmostraTransporte& amostra);

}  // namespace telvix::app
