/*
 * Decides the wait before the next connection attempt and when a failure is worth reporting. Both
 * entry points update the run of failures and, except for a refused version, go through esperar,
 * which hands out the current delay and prepares the next.
 */
#include "agent/politica_reconexao.hpp"

#include <algorithm>
#include <limits>

namespace telvix::app {

namespace {
bool contagem_reportavel(std::uint32_t n) {
    switch (n) {
        case 1:
        case 2:
        case 5:
        case 10:
        case 20:
        case 50:
            return true;
        default:
            return n >= 100 && n % 100 == 0;
    }
}
}  // namespace

DecisaoReconexao PoliticaReconexao::apos_falha(const std::string& categoria) {
    // Saturates instead of wrapping to 0, which would restart the reporting pattern.
    if (seguidas_ < std::numeric_limits<std::uint32_t>::max())
        ++seguidas_;
    DecisaoReconexao d;
    d.seguidas = seguidas_;
    // Failing with "dns" seven times in a row reports runs 1, 2 and 5; a change to "tls" at the
    // eighth is reported at once.
    if (!ultima_categoria_ || *ultima_categoria_ != categoria || contagem_reportavel(seguidas_))
        d.reportar_categoria = categoria;
    ultima_categoria_ = categoria;
    return esperar(false, d);
}

DecisaoReconexao PoliticaReconexao::apos_fim(ResultadoSessaoServidor r) {
    seguidas_ = 0;
    ultima_categoria_.reset();
    DecisaoReconexao d;
    if (r == ResultadoSessaoServidor::VersaoRecusada) {
        d.versao_recusada = true;
        d.espera = PAUSA_VERSAO;
        atraso_ = ATRASO_INICIAL;
        return d;
    }
    return esperar(r == ResultadoSessaoServidor::RecebeuCodigo, d);
}

DecisaoReconexao PoliticaReconexao::esperar(bool recebeu_codigo, DecisaoReconexao d) {
    d.recebeu_codigo = recebeu_codigo;
    if (recebeu_codigo) {
        atraso_ = ATRASO_INICIAL;
        seguidas_ = 0;
        ultima_categoria_.reset();
    }
    d.espera = atraso_;
    // Waits run 1000, 2000, 4000, 8000, 16000, then 30000 ms; a session that ends without a code
    // doubles the delay too.
    if (!recebeu_codigo)
        atraso_ = std::min(atraso_ * 2, ATRASO_MAXIMO);
    return d;
}

std::string url_agente(std::string_view servidor) {
    while (!servidor.empty() && servidor.back() == '/')
        servidor.remove_suffix(1);
    std::string u(servidor);
    u += "/ws/agent";
    return u;
}

}  // namespace telvix::app
