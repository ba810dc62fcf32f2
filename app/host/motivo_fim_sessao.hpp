#pragma once
// Why a host session ended: one of eleven fixed texts, each with the outcome that the end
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
};

// "encerrar", "conexao_fechada", ...
std::string_view texto_motivo(MotivoFimSessao motivo);

// "ok" for an end that nobody needs to worry about, "erro" otherwise.
std::string_view resultado_motivo(MotivoFimSessao motivo);

}  // namespace telvix::app
