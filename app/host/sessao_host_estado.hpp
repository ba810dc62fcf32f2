#pragma once
// The running state of one host session after its start, shared by the files that implement
// its set-up, control loop, monitor handling and end. Everything here belongs to the
// session's task; only the cells named shared are touched by its video and cursor tasks.
#include "host/envio_video.hpp"
#include "host/ganchos_sessao.hpp"
#include "host/imagem_config.hpp"
#include "host/sessao_host.hpp"
#include "metricas/estatisticas_latencia.hpp"
#include "metricas/janela_metricas.hpp"
#include "metricas/vigia_video.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <list>
#include <variant>

namespace telvix::app {

// One item taken from one of the loop's sources.
struct EventoLaco {
    enum class Fonte : int {
        Participantes = 0,
        Conclusoes = 1,
        Tick = 2,
        Inbox = 3,
        IceLocal = 4,
        Input = 5,
        Controle = 6,
        Arquivo = 7,
        Estado = 8,
    };
    Fonte fonte;
    bool fechada = false;  // the source has ended
    std::variant<std::monostate, std::uint64_t, ConclusaoSessao, MensagemHost, IceCandidate,
                 transport::ItemInput, std::string, transport::Bytes,
                 transport::EstadoConexaoTransporte>
        item;
};

// A task started by the session, which it cancels and waits for at its end.
struct TarefaFilha {
    boost::asio::cancellation_signal cancelar;
    // Set when the task starts (a strand cannot be built without an executor).
    std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand;
    std::shared_ptr<Receptor<bool>> fim;  // receives one value (or ends) when the task is over
    bool terminada = false;               // on the strand only
};

class SessaoHost {
  public:
    SessaoHost(AmbienteHost& ambiente, InicioSessaoHost& inicio,
               pipeline::InscricaoPipeline inscricao,
               std::shared_ptr<transport::SessaoTransporte> transporte,
               std::vector<captura::MonitorCaptura> monitores, std::uint64_t monitor_ativo,
               captura::Retangulo retangulo);
    ~SessaoHost();

    // Set-up, loop and end phase; gives the reason. `pacotes` feeds the video send task.
    boost::asio::awaitable<MotivoFimSessao> executar_com(Receptor<pipeline::PacoteVideo> pacotes);

  private:
    using Fonte = EventoLaco::Fonte;

    // Set-up and end.
    boost::asio::awaitable<void> encerrar(MotivoFimSessao motivo);
    void iniciar_tarefa(TarefaFilha& t, std::string nome, boost::asio::awaitable<void> corpo);
    boost::asio::awaitable<void> parar_tarefa(TarefaFilha& t);

    // The loop.
    void iniciar_fontes(Relogio::Instante primeiro_tick);
    boost::asio::awaitable<void> parar_fontes();
    boost::asio::awaitable<std::optional<MotivoFimSessao>> passo();
    boost::asio::awaitable<std::optional<MotivoFimSessao>> tratar(EventoLaco ev);

    // Handlers.
    boost::asio::awaitable<std::optional<MotivoFimSessao>> tratar_mensagem(MensagemHost m);
    boost::asio::awaitable<std::optional<MotivoFimSessao>> tratar_offer(std::string sdp);
    boost::asio::awaitable<void> tratar_candidato_remoto(IceCandidate c);
    void tratar_candidato_local(IceCandidate c);
    std::optional<MotivoFimSessao> tratar_estado(transport::EstadoConexaoTransporte e);
    boost::asio::awaitable<std::optional<MotivoFimSessao>> tratar_tick();
    boost::asio::awaitable<void> tratar_controle(std::string texto);

    // Participants and monitors.
    boost::asio::awaitable<void> emitir_participantes(bool enviar);
    boost::asio::awaitable<void> tratar_pronto();
    boost::asio::awaitable<void> tratar_monitor(std::uint64_t slot);
    boost::asio::awaitable<void> acompanhar_monitor();
    std::uint64_t slot_do_ativo() const;
    std::optional<std::size_t> slot_de(std::uint64_t indice) const;

    void emitir(std::string_view evento, const nlohmann::json& carga = nullptr);
    void telemetria(std::string_view evento, nlohmann::json detalhes);
    boost::asio::awaitable<bool> enviar_controle(std::string texto);

    AmbienteHost& amb_;
    InicioSessaoHost& inicio_;
    Relogio& relogio_;
    std::string sid_;
    pipeline::InscricaoPipeline inscricao_;
    std::shared_ptr<transport::SessaoTransporte> transporte_;
    std::vector<captura::MonitorCaptura> monitores_sessao_;
    std::uint64_t monitor_ativo_;
    captura::Retangulo retangulo_inicial_;

    // Shared with the video and cursor tasks.
    std::shared_ptr<std::atomic<bool>> conectado_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> keyframe_pendente_ =
        std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> fluxo_encerrado_ =
        std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> contador_quadros_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> frame_age_ms_ =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<std::atomic<std::uint32_t>> send_video_ms_ =
        std::make_shared<std::atomic<std::uint32_t>>(0);
    std::shared_ptr<RetanguloCompartilhado> retangulo_ = std::make_shared<RetanguloCompartilhado>();
    std::shared_ptr<SlotMarcador> marcador_ = std::make_shared<SlotMarcador>();
    std::shared_ptr<AcumuladorSessao> acumulador_ = std::make_shared<AcumuladorSessao>();

    // Loop state.
    std::shared_ptr<pipeline::AvisoParticipantes> aviso_;
    std::uint64_t geracao_vista_ = 0;
    Receptor<ConclusaoSessao> rx_conclusoes_;
    Remetente<ConclusaoSessao> tx_conclusoes_;
    Receptor<EventoLaco> rx_laco_;
    Remetente<EventoLaco> tx_laco_;
    Remetente<bool> tx_input_tratado_;
    Remetente<EsperaArquivo> tx_arquivo_tratado_;
    std::list<TarefaFilha> fontes_;
    Relogio::Instante inicio_sessao_{};
    bool resposta_enviada_ = false;
    std::optional<Relogio::Instante> resposta_em_;
    bool ja_conectou_ = false;
    std::optional<Relogio::Instante> desconectado_desde_;
    std::vector<IceCandidate> candidatos_pendentes_;
    bool pronto_recebido_ = false;

    // Duties of other modules.
    std::unique_ptr<PipelineImagem> pipeline_imagem_;
    EstatisticasLatencia latencia_;
    std::unique_ptr<ImagemConfigSessao> imagem_;
    std::unique_ptr<VigiaVideo> vigia_;
    std::unique_ptr<AcumuladorJanela> janela_acumulador_;
    std::unique_ptr<JanelaMetricas> janela_;
    std::shared_ptr<GanchosSessao> ganchos_;
    std::unique_ptr<AvisoControleRemoto> aviso_controle_;

    TarefaFilha tarefa_video_;
    TarefaFilha tarefa_cursor_;
};

}  // namespace telvix::app
