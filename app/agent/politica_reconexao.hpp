#pragma once
// The reconnection rules of the signalling loop as a pure state machine: the loop feeds it
// each session's outcome and gets back what to report and how long to wait.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace telvix::app {

enum class ResultadoSessaoServidor { SemCodigo, RecebeuCodigo, VersaoRecusada };

struct DecisaoReconexao {
    // Telemetry "conexao_servidor_falhou" to send (category and count), if any.
    std::optional<std::string> reportar_categoria;
    std::uint32_t seguidas = 0;
    bool recebeu_codigo = false;
    bool versao_recusada = false;
    // The wait before the next attempt, without the jitter; the caller adds the jitter
    // (0 to 499 ms) unless versao_recusada.
    std::chrono::milliseconds espera{0};
};

class PoliticaReconexao {
  public:
    static constexpr std::chrono::milliseconds ATRASO_INICIAL{1000};
    static constexpr std::chrono::milliseconds ATRASO_MAXIMO{30000};
    static constexpr std::chrono::milliseconds PAUSA_VERSAO{300000};

    // A session that failed; `categoria` from classificar_erro_conexao.
    DecisaoReconexao apos_falha(const std::string& categoria);
    // A session that ended normally.
    DecisaoReconexao apos_fim(ResultadoSessaoServidor resultado);

    std::chrono::milliseconds atraso() const { return atraso_; }
    std::uint32_t seguidas() const { return seguidas_; }

  private:
    DecisaoReconexao esperar(bool recebeu_codigo, DecisaoReconexao d);
    std::chrono::milliseconds atraso_ = ATRASO_INICIAL;
    std::uint32_t seguidas_ = 0;
    std::optional<std::string> ultima_categoria_;
};

// Builds the WebSocket URL: every trailing "/" removed, then "/ws/agent".
std::string url_agente(std::string_view servidor);

}  // namespace telvix::app
