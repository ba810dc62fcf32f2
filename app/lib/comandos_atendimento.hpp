#pragma once
// The commands through which the client's page answers a connection request and steers the
// host sessions running on this machine: aprovar, recusar, encerrar_atendimento,
// enviar_controle, responder_admin and liberar_trava. They reach the sessions only through
// RegistroHosts and the inboxes, and the server only through enviar_ao_agente.
#include "host/sessao_host.hpp"
#include "lib/comandos.hpp"
#include "lib/estado_app.hpp"

#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace telvix::app {

inline constexpr std::chrono::seconds kPrazoInicioHost{12};
inline constexpr std::chrono::seconds kPrazoConfirmacaoControle{3};
// Beyond the desktop's dialog time, for the host session to withdraw the request and say so.
inline constexpr std::chrono::seconds kFolgaDialogo{5};

inline constexpr std::string_view kTextoFalhaCaptura =
    "Não foi possível iniciar a captura de tela neste computador. Verifique o monitor, a sessão "
    "gráfica e o driver de vídeo.";
// The failed starts that the desktop's own sharing session decided (Wayland), one text each.
inline constexpr std::string_view kTextoCompartilhamentoRecusado =
    "O compartilhamento da tela foi recusado na janela do sistema, e o atendimento não começou. "
    "Se quiser ajuda, peça ao atendente para conectar de novo e escolha Compartilhar nessa "
    "janela.";
inline constexpr std::string_view kTextoPortalAusente =
    "Este computador não tem o portal de compartilhamento de tela do desktop, que o Telvix usa "
    "numa sessão Wayland. Instale os pacotes xdg-desktop-portal e o portal do seu desktop "
    "(xdg-desktop-portal-gnome no GNOME, xdg-desktop-portal-kde no KDE Plasma) e tente de novo.";
inline constexpr std::string_view kTextoDialogoSemResposta =
    "A janela do sistema que pede para compartilhar a tela ficou sem resposta, e o atendimento "
    "não começou. Quando o atendente conectar de novo, escolha Compartilhar nessa janela.";

// What the client's page tells the person of a failed start.
std::string_view texto_falha_inicio(CausaFalhaInicio causa);

inline constexpr std::string_view kTextoLimiteAtendimentos =
    "Este computador já está com três atendimentos em andamento. Encerre um deles antes de "
    "aceitar outro.";

// What the commands use of the application; the shell wires the real one, tests a recording
// one.
struct AmbienteAtendimento {
    EstadoApp* estado = nullptr;
    Relogio* relogio = nullptr;
    // Full event name ("telvix:..."); null payload for none.
    std::function<void(std::string_view evento, const nlohmann::json& carga)> emitir;
    std::function<void(bool ativar)> sempre_no_topo;
    // Starts the host session task, detached.
    std::function<void(InicioSessaoHost inicio)> iniciar_sessao;
};

boost::asio::awaitable<bool> aprovar(AmbienteAtendimento& amb, std::string_view session_id);
bool recusar(AmbienteAtendimento& amb, std::string_view session_id);
void encerrar_atendimento(EstadoApp& estado);
boost::asio::awaitable<bool> enviar_controle(AmbienteAtendimento& amb, std::string json);
// With `session_id`, the answer goes only to the session whose request the page showed.
boost::asio::awaitable<void> responder_admin(AmbienteAtendimento& amb, bool permitir,
                                             std::optional<std::string> session_id = std::nullopt);
boost::asio::awaitable<void> liberar_trava(AmbienteAtendimento& amb);

// Command bodies for the catalogue.
boost::asio::awaitable<RespostaComando> comando_aprovar(ChamadaComando c);
RespostaComando comando_recusar(ChamadaComando& c);
RespostaComando comando_encerrar_atendimento(ChamadaComando& c);
boost::asio::awaitable<RespostaComando> comando_enviar_controle(ChamadaComando c);
boost::asio::awaitable<RespostaComando> comando_responder_admin(ChamadaComando c);
boost::asio::awaitable<RespostaComando> comando_liberar_trava(ChamadaComando c);

}  // namespace telvix::app
