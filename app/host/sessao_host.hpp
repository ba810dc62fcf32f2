#pragma once
// One host session: one approved support request on the client's machine, from the approval
// to the end. The task joins (or starts) the shared capture pipeline, builds the transport
// session, tells the approval it is ready, answers the agent's offer, streams video and the
// cursor, speaks the control channel, and ends with one reason that goes to telemetry and to
// the signalling server.
#include "controle_transporte/teto_rede.hpp"
#include "host/aviso_controle_remoto.hpp"
#include "host/cursor.hpp"
#include "host/ganchos_sessao.hpp"
#include "host/motivo_fim_sessao.hpp"
#include "hosts/registro_hosts.hpp"
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/monitor.hpp>
#include <telvix/core/erro.hpp>
#include <telvix/core/fila.hpp>
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

inline constexpr std::chrono::seconds kPrazoPrimeiroPacote{8};
inline constexpr std::chrono::seconds kPrazoOffer{15};
inline constexpr std::chrono::seconds kPrazoConexao{20};
inline constexpr std::chrono::seconds kPrazoDesconectado{25};
inline constexpr std::size_t kMaximoCandidatosPendentes = 128;
inline constexpr std::uint32_t kBitrateInicial = 3'000'000;
inline constexpr std::uint32_t kFpsInicial = 30;
// The person's time at the desktop's own sharing dialog (Wayland), which the start limit does
// not count: it is the person's second approval.
inline constexpr std::chrono::seconds kPrazoDialogoDesktop{60};

// Why a start failed. Every cause but Captura is the desktop's own sharing session (Wayland):
// each is told to both sides in words of its own.
enum class CausaFalhaInicio { Captura, RecusadoNoDesktop, SemPortal, DialogoSemResposta };

struct FalhaInicio {
    FalhaInicio(std::string t, CausaFalhaInicio c = CausaFalhaInicio::Captura)
        : texto(std::move(t)), causa(c) {}
    std::string texto;  // the start error, for the log
    CausaFalhaInicio causa;
};

// What the start signal carries: the session started; or, on the way, the desktop asks the
// person in its own dialog and the dialog is over (answered or not); or why the start failed.
enum class EtapaInicio { Iniciada, DesktopPerguntando, DesktopRespondeu };
using SinalInicio = std::expected<EtapaInicio, FalhaInicio>;
using RemetenteSinal = Remetente<SinalInicio>;

inline std::pair<RemetenteSinal, Receptor<SinalInicio>> criar_sinal_host_iniciado() {
    return criar_fila<SinalInicio>(4);
}

using ResultadoTransporteSessao =
    transport::ResultadoTransporte<std::shared_ptr<transport::SessaoTransporte>>;

// What a host session uses of the rest of the application. Set-up wires the real ones
// (ambiente_host_real); tests pass fakes.
struct AmbienteHost {
    Relogio* relogio = nullptr;
    boost::asio::any_io_executor executor;  // the shared runtime
    std::function<captura::ResultadoCaptura<std::vector<captura::MonitorCaptura>>()>
        listar_monitores;
    // Where the monitor list is read: on a Wayland desktop the first read waits for the person
    // to answer the desktop's own sharing dialog, so never on the runtime's workers. Empty: read
    // in place (tests whose list answers at once).
    boost::asio::any_io_executor bloqueantes;
    pipeline::AmbientePipeline pipeline;
    std::function<boost::asio::awaitable<ResultadoTransporteSessao>(transport::ConfigTransporte)>
        criar_transporte;
    // Full event name ("telvix:..."); null payload for none. Never waits.
    std::function<void(std::string_view evento, const nlohmann::json& carga)> emitir;
    // Shows the main window and asks for the user's attention.
    std::function<void()> abrir_janela;
    // Event name, session id, details. Never waits.
    std::function<void(std::string_view evento, std::optional<std::string> sessao_id,
                       nlohmann::json detalhes)>
        telemetria;
    LerCursor ler_cursor;
    std::function<bool()> processo_elevado;
    std::shared_ptr<ArmazemTetoRede> teto_rede;
    // The value of an environment variable, none when unset.
    std::function<std::optional<std::string>(const char* nome)> ler_variavel;
    // True while another member still holds the shared pipeline.
    std::function<bool()> pipeline_ativo;
    // The other modules' parts of the session; none: only the session's own duties run.
    CriarGanchosSessao criar_ganchos;
    // On a Wayland desktop: the desktop's sharing session for this request, asked for before
    // the monitors are read (the desktop may show the person a dialog: blocks until it is
    // answered, withdrawn or given up). Empty where the screen is captured directly (X11).
    std::function<captura::ResultadoCaptura<std::shared_ptr<captura::DesktopRemoto>>(
        const captura::PedidoDesktopRemoto&)>
        abrir_desktop;
    // Whether the desktop takes the agent's input (a desktop that asks the person may share its
    // screen alone); unset: never asked.
    LerControleRemoto controle_remoto;
};

// The monitor list through `listar_monitores`, on `bloqueantes` when set: the caller's executor
// goes on meanwhile.
boost::asio::awaitable<captura::ResultadoCaptura<std::vector<captura::MonitorCaptura>>>
ler_monitores(AmbienteHost& amb);

// Everything `aprovar` gives one host session.
struct InicioSessaoHost {
    TurnCredentials turn;
    std::string rotulo;
    ReceptorHost inbox;
    RemetenteAgente saida;
    Uuid session_id{};
    RemetenteSinal sinal;
};

// The session task. Awaited by nobody: iniciar_sessao_host starts it detached.
boost::asio::awaitable<void> tarefa_sessao_host(std::shared_ptr<AmbienteHost> ambiente,
                                                InicioSessaoHost inicio);

// Starts the session task on the ambiente's executor, detached, on a strand of its own.
void iniciar_sessao_host(std::shared_ptr<AmbienteHost> ambiente, InicioSessaoHost inicio);

// The start phase, the control loop and the end phase; an error only from the start phase.
boost::asio::awaitable<std::expected<MotivoFimSessao, Erro>> sessao_host_controle(
    AmbienteHost& ambiente, InicioSessaoHost& inicio);

// Attached monitors with a non-empty rectangle, in the given order.
std::vector<captura::MonitorCaptura> filtrar_monitores_anexados(
    std::vector<captura::MonitorCaptura> monitores);

// The monitor at the desktop origin, else the first; none for an empty list.
std::optional<std::size_t> escolher_monitor(const std::vector<captura::MonitorCaptura>& monitores);

}  // namespace telvix::app
