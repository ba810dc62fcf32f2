/*
 * Turns the reason a host session ended into the values reported about it: a fixed text, an
 * outcome, and whether the connection was ever made. The three functions share no state and do not
 * call each other, so a new reason has to be classified in each switch separately. The returned
 * views point at string literals and stay valid for the whole run.
 */
#include "host/motivo_fim_sessao.hpp"

namespace telvix::app {

std::string_view texto_motivo(MotivoFimSessao motivo) {
    switch (motivo) {
        case MotivoFimSessao::Encerrar:
            return "encerrar";
        case MotivoFimSessao::ConexaoFechada:
            return "conexao_fechada";
        case MotivoFimSessao::AprovacaoCancelada:
            return "aprovacao_cancelada";
        case MotivoFimSessao::TimeoutOffer:
            return "timeout_offer";
        case MotivoFimSessao::TimeoutConexao:
            return "timeout_conexao";
        case MotivoFimSessao::Desconectado:
            return "desconectado";
        case MotivoFimSessao::PeerEncerrou:
            return "peer_encerrou";
        case MotivoFimSessao::PipelineEncerrou:
            return "pipeline_encerrou";
        case MotivoFimSessao::AcceptOfferFalhou:
            return "accept_offer_falhou";
        case MotivoFimSessao::CanalSaidaFechado:
            return "canal_saida_fechado";
        case MotivoFimSessao::InicializacaoFalhou:
            return "inicializacao_falhou";
        case MotivoFimSessao::RelayIndisponivel:
            return "relay_indisponivel";
        case MotivoFimSessao::CompartilhamentoEncerrado:
            return "compartilhamento_encerrado";
        case MotivoFimSessao::CompartilhamentoRecusado:
            return "compartilhamento_recusado";
        case MotivoFimSessao::CompartilhamentoSemResposta:
            return "compartilhamento_sem_resposta";
        case MotivoFimSessao::PortalAusente:
            return "portal_ausente";
    }
    // Reached only by a value outside the cases above, since each of them returns. Such a value
    // reads the same as InicializacaoFalhou.
    return "inicializacao_falhou";
}

std::string_view resultado_motivo(MotivoFimSessao motivo) {
    switch (motivo) {
        case MotivoFimSessao::Encerrar:
        case MotivoFimSessao::ConexaoFechada:
        case MotivoFimSessao::AprovacaoCancelada:
        case MotivoFimSessao::CompartilhamentoEncerrado:
        case MotivoFimSessao::CompartilhamentoRecusado:
            return "ok";
        // A reason not listed above counts as an error. CompartilhamentoRecusado is "ok", but
        // CompartilhamentoSemResposta and PortalAusente land here.
        default:
            return "erro";
    }
}

bool conexao_nao_estabelecida(MotivoFimSessao motivo) {
    switch (motivo) {
        case MotivoFimSessao::TimeoutOffer:
        case MotivoFimSessao::TimeoutConexao:
        case MotivoFimSessao::AcceptOfferFalhou:
        case MotivoFimSessao::RelayIndisponivel:
            return true;
        // Being an error is not enough: TimeoutConexao gives "erro" and true, while Desconectado
        // gives "erro" and false.
        default:
            return false;
    }
}

}  // namespace telvix::app
