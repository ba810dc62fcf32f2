#pragma once
// What the signalling client needs from the rest of the application: the managed state,
// the page's events, the main window's always-on-top switch, the hello, telemetry, the
// clock and the jitter source. Set-up wires the real ones; tests pass recording fakes.
#include <telvix/core/relogio.hpp>
#include <telvix/core/sinalizacao/mensagens.hpp>

#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace telvix::app {

struct EstadoApp;

class AmbienteAgente {
  public:
    virtual ~AmbienteAgente() = default;
    virtual EstadoApp& estado() = 0;
    // Emits "telvix:<nome>" to every window; failures are ignored.
    virtual void emitir(std::string_view evento, std::optional<nlohmann::json> payload) = 0;
    virtual void janela_sempre_no_topo(bool ativo) = 0;
    virtual AgentToServer montar_hello() = 0;
    virtual void enviar_telemetria(std::string_view evento, nlohmann::json detalhes) = 0;
    virtual Relogio& relogio() = 0;
    // A whole number of milliseconds from 0 to 499, uniform.
    virtual unsigned sortear_jitter_ms() = 0;
    // Trust settings of the TLS client. The product uses the system's store; a test may add
    // its own authority here.
    virtual void configurar_tls(boost::asio::ssl::context& ctx) { ctx.set_default_verify_paths(); }
};

}  // namespace telvix::app
