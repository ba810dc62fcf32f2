#pragma once
// File reception as the host session sees it: the frames of the "file" channel, the agent's
// request to pick the destination in the client's dialog, and the answers to the agent. The
// receiving work itself runs in a blocking task (receber_transferencia); its result and the
// dialog's come back through the session's completion queue.
//
// Every call runs on the session's control loop, one at a time; the state needs no lock.
#include "host/ganchos_sessao.hpp"
#include "transferencia/recepcao.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/plataforma/seletor_pasta.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace telvix::app {

// Folders chosen through the dialog and not yet claimed by a manifest, per session.
inline constexpr std::size_t LIMITE_PASTAS_ESCOLHIDAS = 4;
// How long a frame may wait for room in a transfer's queue while the disk is behind. The
// wait holds the "file" channel (the agent's page then slows down); a queue that stays full
// this long means the receive task is stuck, and the transfer is aborted.
inline constexpr std::chrono::seconds LIMITE_ESPERA_FILA_ARQUIVO{60};

struct AmbienteRecepcaoArquivos {
    Relogio* relogio = nullptr;
    EnviarControle enviar_controle;
    EnviarTelemetria telemetria;  // the session's id is added by the caller
    EmitirEventoPagina emitir;
    Remetente<ConclusaoSessao> conclusoes;
    // Runs `f` on a blocking thread of the runtime.
    std::function<void(std::string nome, std::function<void()> f)> bloqueante;
    // The current destination folder; none when no folder can be determined.
    std::function<std::optional<std::filesystem::path>()> destino_atual;
    // Told of the folder of every accepted transfer (the client may then open its items).
    std::function<void(const std::filesystem::path&)> registrar_destino;
    // The dialog for the agent's choice (title "onde salvar..."), run on a blocking thread.
    std::function<plataforma::ResultadoSeletor(plataforma::RetanguloTela,
                                               std::optional<std::filesystem::path>)>
        escolher_pasta_envio;
    std::function<bool(const std::filesystem::path&)> pasta_gravavel;
    // The captured monitor's rectangle; none when it is not known.
    std::function<std::optional<plataforma::RetanguloTela>()> retangulo_monitor;
    std::chrono::steady_clock::duration limite_espera_fila = LIMITE_ESPERA_FILA_ARQUIVO;
};

class RecepcaoArquivos : public std::enable_shared_from_this<RecepcaoArquivos> {
  public:
    explicit RecepcaoArquivos(AmbienteRecepcaoArquivos ambiente);

    // One whole message of the "file" channel.
    boost::asio::awaitable<void> quadro_arquivo(transport::Bytes quadro);
    // The control message "escolher_destino".
    boost::asio::awaitable<void> escolher_destino(std::string id);
    // The session ends: the active transfer's queue closes (its task cleans up).
    void encerrar();

    bool transferencia_ativa() const { return static_cast<bool>(ativa_); }

  private:
    boost::asio::awaitable<void> manifesto(std::span<const std::uint8_t> payload);
    boost::asio::awaitable<void> oferecer(QuadroArquivo quadro, bool fim_de_item);
    boost::asio::awaitable<void> abortar(std::string_view motivo);
    boost::asio::awaitable<void> concluir(ResultadoTransferencia resultado);
    boost::asio::awaitable<void> destino_escolhido(std::string id,
                                                   plataforma::ResultadoSeletor resultado);

    AmbienteRecepcaoArquivos amb_;
    Remetente<QuadroArquivo> ativa_;
    std::map<std::string, std::filesystem::path> pastas_escolhidas_;
    bool seletor_aberto_ = false;
};

}  // namespace telvix::app
