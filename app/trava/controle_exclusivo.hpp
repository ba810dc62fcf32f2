#pragma once
// The session's exclusive control and administrator access: who holds the input lock (this
// process's lock thread, or the elevated helper), the helper link's state, and every handler
// that changes them. Run by the session's control loop only; it reaches the agent, the pages,
// telemetry and the helper through the ports it is given.
#include "elevacao/ligacao_ajudante.hpp"
#include "host/caminho_input.hpp"
#include "trava/trava.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace telvix::app {

struct PortasControleExclusivo {
    EnviarControle enviar;                                // one control message to the agent
    std::function<void(std::string_view evento)> emitir;  // page event with a null payload
    EnviarTelemetria telemetria;                          // the session's id is added by the caller
    std::function<std::expected<TravaLocal, std::uint32_t>(std::optional<input::RetanguloMonitor>)>
        iniciar_trava;
    // Starts the elevated helper; its one outcome goes to the given sender.
    std::function<Remetente<RegistroAjudante>(input::RetanguloMonitor, Remetente<bool>)>
        iniciar_ajudante;
    std::function<void()> janela_no_topo;       // bring the client's window forward, on top
    std::function<void()> marcar_pedido_admin;  // this session waits for the client's answer
    std::function<bool()> desktop_entrada_acessivel;
    // After desktop_entrada_acessivel() said no: the client's graphical session is gone.
    std::function<bool()> sessao_grafica_perdida;
    Relogio* relogio = nullptr;
};

class ControleExclusivo {
  public:
    explicit ControleExclusivo(PortasControleExclusivo portas);

    // The elevation outcomes, one per helper start: the control loop selects on it.
    Receptor<bool>& resultados_elevacao() { return resultados_rx_; }

    boost::asio::awaitable<void> tratar_exclusivo(const nlohmann::json& mensagem);
    boost::asio::awaitable<void> tratar_pulso();
    boost::asio::awaitable<void> tratar_solicitar_admin();
    boost::asio::awaitable<void> tratar_responder_admin(
        bool permitir, std::optional<input::RetanguloMonitor> monitor);
    boost::asio::awaitable<void> tratar_liberar_trava();
    boost::asio::awaitable<void> tratar_resultado_elevacao(bool ok);
    // Every 1 s tick.
    boost::asio::awaitable<void> vigiar_trava();
    // The captured monitor is now `r` (also called once at the start with the first one).
    boost::asio::awaitable<void> monitor_trocado(std::optional<input::RetanguloMonitor> r);
    // The agent can no longer be heard: the lock thread and the helper release every key and
    // button they hold for it; the lock and the helper link stay.
    boost::asio::awaitable<void> soltar_input();
    // The session ends: a running local lock ends with a page event.
    void encerrar();

    // The input path's routes: the lock thread, then the helper.
    RotaInput rota_trava();
    RotaInput rota_ajudante();

    bool trava_local_ativa() const { return trava_local_.has_value(); }
    bool trava_no_ajudante() const { return trava_no_ajudante_; }
    bool admin_ativo() const { return static_cast<bool>(ligacao_ajudante_); }
    bool admin_pendente() const { return static_cast<bool>(ligacao_ajudante_pendente_); }

  private:
    boost::asio::awaitable<void> enviar(nlohmann::json m);
    void emitir(std::string_view evento);
    boost::asio::awaitable<void> trava_perdida(bool do_input);
    boost::asio::awaitable<bool> trava_ajudante(bool ligar);

    PortasControleExclusivo p_;
    Relogio* relogio_;
    std::optional<TravaLocal> trava_local_;
    bool trava_no_ajudante_ = false;
    Remetente<RegistroAjudante> ligacao_ajudante_;
    Remetente<RegistroAjudante> ligacao_ajudante_pendente_;
    std::optional<input::RetanguloMonitor> monitor_;
    Remetente<bool> resultados_tx_;
    Receptor<bool> resultados_rx_;
};

}  // namespace telvix::app
