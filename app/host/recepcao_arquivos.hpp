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
#include <vector>

namespace telvix::app {

// Folders chosen through the dialog and not yet claimed by a manifest, per session.
inline constexpr std::size_t LIMITE_PASTAS_ESCOLHIDAS = 4;
// How long the disk may keep the receive task on one step (a frame may wait for room in a
// transfer's queue) while it is behind. The wait holds back the "file" channel alone; a
// task stuck this long means the disk stopped answering, and the transfer is given up: the
// sender and the client's page hear it at once, and the task, when the disk returns,
// publishes nothing and tells nobody again.
inline constexpr std::chrono::seconds LIMITE_ESPERA_FILA_ARQUIVO{60};

// Everything the page keeps ahead of the client's disk (JANELA_ARQUIVO) may wait in the transport's
// buffer of the channel, which drops what does not fit: the window takes at most half of it, the
// rest is room for the frames' own bytes (an opcode each, the item frames, the manifest).
static_assert(JANELA_ARQUIVO <= transport::LIMITE_BUFFER_ARQUIVO / 2,
              "the file window must fit in the transport's buffer of the file channel");

// Refusal of a new transfer while earlier ones are stuck on the client's disk.
inline constexpr std::string_view MOTIVO_DISCO_SEM_RESPOSTA = "disco_sem_resposta";

using IniciarRecepcao =
    std::function<bool(std::shared_ptr<AndamentoRecepcao> andamento, std::function<void()> tarefa)>;

struct AmbienteRecepcaoArquivos {
    Relogio* relogio = nullptr;
    EnviarControle enviar_controle;
    EnviarTelemetria telemetria;  // the session's id is added by the caller
    EmitirEventoPagina emitir;
    Remetente<ConclusaoSessao> conclusoes;
    // Runs `f` on a blocking thread of the runtime.
    std::function<void(std::string nome, std::function<void()> f)> bloqueante;
    // Runs a receive task where a stuck disk holds nothing else (linhas_recepcao); false when
    // it was not started because too many earlier ones are stuck on the disk.
    IniciarRecepcao iniciar_recepcao;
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

    // One whole message of the "file" channel. Never waits for the disk: a frame that finds
    // its transfer's queue full comes back as the wait for room, which the caller runs before
    // it hands over the channel's next frame (the commit and the end of an item included, so
    // they are never lost to a full queue). A wait that outlasts the limit aborts the transfer
    // ("fila_cheia", or "commit_perdido" for the commit) through the completion queue.
    boost::asio::awaitable<EsperaArquivo> quadro_arquivo(transport::Bytes quadro);
    // Once a second: tells the sender how much of every running transfer is on disk, and
    // gives up on a transfer whose task has been stuck on the disk beyond the limit.
    boost::asio::awaitable<void> tick(Relogio::Instante agora);
    // The control message "escolher_destino".
    boost::asio::awaitable<void> escolher_destino(std::string id);
    // The session ends: the active transfer's queue closes (its task cleans up) and the
    // client's page hears of its cancel at once.
    void encerrar();

    bool transferencia_ativa() const { return static_cast<bool>(ativa_); }

  private:
    using Andamento = std::shared_ptr<AndamentoRecepcao>;
    // A frame waiting for room in its transfer's queue.
    struct EsperaVaga {
        Remetente<QuadroArquivo> fila;
        QuadroArquivo quadro;
    };
    // A receive task that has not reported its end yet.
    struct EmCurso {
        Andamento andamento;
        std::weak_ptr<EsperaVaga> espera;
    };

    boost::asio::awaitable<void> manifesto(std::span<const std::uint8_t> payload);
    // What becomes of a frame that its transfer's queue did not take.
    enum class Perda { Quadro, FimItem, Commit };
    boost::asio::awaitable<EsperaArquivo> oferecer(Remetente<QuadroArquivo> fila,
                                                   Andamento andamento, QuadroArquivo quadro,
                                                   Perda perda);
    EsperaArquivo esperar_vaga(Remetente<QuadroArquivo> fila, Andamento andamento,
                               QuadroArquivo quadro, Perda perda);
    boost::asio::awaitable<void> perder(const Remetente<QuadroArquivo>& fila,
                                        const Andamento& andamento, Perda perda);
    // Gives the transfer up (once): its queue closes, the sender gets `motivo`, the client's
    // page hears of the cancel. Nothing when the task had already settled its outcome.
    boost::asio::awaitable<void> desistir(const Andamento& andamento, std::string_view motivo);
    boost::asio::awaitable<void> abortar(std::string_view motivo);
    boost::asio::awaitable<void> enviar_gravados(const Andamento& andamento);
    void soltar_ativa();
    EmCurso* achar(const Andamento& andamento);
    boost::asio::awaitable<void> concluir(ResultadoTransferencia resultado);
    boost::asio::awaitable<void> destino_escolhido(std::string id,
                                                   plataforma::ResultadoSeletor resultado);

    AmbienteRecepcaoArquivos amb_;
    Remetente<QuadroArquivo> ativa_;
    Andamento andamento_ativa_;
    std::vector<EmCurso> em_curso_;
    std::map<std::string, std::filesystem::path> pastas_escolhidas_;
    bool seletor_aberto_ = false;
};

}  // namespace telvix::app
