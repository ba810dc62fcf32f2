#pragma once
// Why a host session ended: one of sixteen fixed texts, each with the outcome that the end
// telemetry reports.
#include <string_view>

namespace telvix::app {

enum class MotivoFimSessao {
    Encerrar,
    ConexaoFechada,
    AprovacaoCancelada,
    TimeoutOffer,
    TimeoutConexao,
    Desconectado,
    PeerEncerrou,
    PipelineEncerrou,
    AcceptOfferFalhou,
    CanalSaidaFechado,
    InicializacaoFalhou,
    // Media had to go through a relay, and the relay refused the credentials or did not answer.
    RelayIndisponivel,
    // The desktop's own side of the share (Wayland): the person stopped sharing during the
    // session; or, before it started, refused the desktop's dialog, left it unanswered, or the
    // desktop has no portal to share the screen through. InicializacaoFalhou stays the end of
    // a start whose capture failed for any other reason.
    CompartilhamentoEncerrado,
    CompartilhamentoRecusado,
    CompartilhamentoSemResposta,
    PortalAusente,
};

// "encerrar", "conexao_fechada", ...
std::string_view texto_motivo(MotivoFimSessao motivo);

// "ok" for an end that nobody needs to worry about, "erro" otherwise.
std::string_view resultado_motivo(MotivoFimSessao motivo);

// The ends that mean the connection with the agent was never made.
bool conexao_nao_estabelecida(MotivoFimSessao motivo);

// What the client's page tells the person when the connection could not be made.
inline constexpr std::string_view kTextoConexaoNaoEstabelecida =
    "Não foi possível conectar ao suporte. Verifique a conexão com a internet e tente novamente.";

}  // namespace telvix::app
