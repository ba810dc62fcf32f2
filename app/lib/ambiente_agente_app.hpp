#pragma once
// The signalling client's view of the running application: the managed state, the page's
// events, the main window, the hello, telemetry and the real clock.
#include "agent/ambiente_agente.hpp"
#include "desktop/aplicacao.hpp"

#include <telvix/core/relogio.hpp>

namespace telvix::app {

class AmbienteAgenteApp final : public AmbienteAgente {
  public:
    explicit AmbienteAgenteApp(Aplicacao& app) : app_(app) {}

    EstadoApp& estado() override;
    void emitir(std::string_view evento, std::optional<nlohmann::json> payload) override;
    void janela_sempre_no_topo(bool ativo) override;
    AgentToServer montar_hello() override;
    void enviar_telemetria(std::string_view evento, nlohmann::json detalhes) override;
    Relogio& relogio() override { return relogio_; }
    unsigned sortear_jitter_ms() override;

  private:
    Aplicacao& app_;
    RelogioReal relogio_;
};

}  // namespace telvix::app
