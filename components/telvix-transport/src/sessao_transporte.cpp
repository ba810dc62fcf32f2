/*
 * Builds a session around a WebRTC stack and offers the calls that negotiate, send and close it.
 * Creation asks the factory for the stack, then makes the queues, the monitor and the observers;
 * the sending ends go into the stack's handlers and the receiving ends into the session. What the
 * viewer sends thus flows from handler to queue to host, while video and control text go straight
 * to the track and the channel. The session only holds the monitor weakly, and the handlers keep
 * it alive.
 */
#include <telvix/transport/sessao_transporte.hpp>

#include <telvix/core/runtime.hpp>
#include "canais.hpp"
#include "monitor_viewer.hpp"
#include "publicador_estado.hpp"
#include "rtcp.hpp"

#include <telvix/core/log.hpp>
#include <telvix/transport/filtro_ip.hpp>

namespace telvix::transport {

namespace {
constexpr std::string_view ALVO = "telvix_transport::session";
constexpr std::size_t CAPACIDADE_FILA_RTCP = 64;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t SEGUNDOS_1601_A_1970 = 11'644'473'600;

std::uint64_t instante_sistema_preciso() {
    const auto agora = std::chrono::system_clock::now().time_since_epoch();
    // Counts in ticks of 100 ns, the unit of the 1601-based clock.
    const auto cem_ns =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
            agora);
    // The Unix epoch itself gives 116,444,736,000,000,000, well inside 64 bits.
    return static_cast<std::uint64_t>(cem_ns.count() + SEGUNDOS_1601_A_1970 * 10'000'000);
}
// "typ relay" among the attribute's blank-separated fields.
bool eh_candidato_relay(std::string_view atributo) {
    std::size_t i = 0;
    bool depois_de_typ = false;
    while (i < atributo.size()) {
        // The last field has no blank after it: find returns npos, which is clamped to the size,
        // and the step past it ends the loop.
        const auto fim = std::min(atributo.find(' ', i), atributo.size());
        const auto campo = atributo.substr(i, fim - i);
        // The field right after "typ" decides: "typ relay raddr" gives true, "typ host" false.
        // Text with no such field falls out of the loop as false.
        if (depois_de_typ)
            return campo == "relay";
        depois_de_typ = campo == "typ";
        i = fim + 1;
    }
    return false;
}
}  // namespace

struct SessaoTransporte::Interno {
    std::weak_ptr<MonitorViewer> monitor;  // owned by the stack's handlers
};

// Splits one frame into two samples: the first has no data and carries the whole duration, the
// second carries the frame with zero duration. They have to be written in that order, so that the
// time advances before the frame goes out.
AmostrasVideo montar_amostra_video(QuadroCompartilhado quadro, std::chrono::nanoseconds duracao) {
    AmostrasVideo a;
    a.avanco.dados = nullptr;
    a.avanco.duracao = duracao;
    a.avanco.instante_sistema = instante_sistema_preciso();
    a.quadro.dados = std::move(quadro);
    a.quadro.duracao = std::chrono::nanoseconds(0);
    a.quadro.instante_sistema = instante_sistema_preciso();
    return a;
}

asio::awaitable<ResultadoTransporte<std::shared_ptr<SessaoTransporte>>> criar_sessao_transporte(
    ConfigTransporte config) {
    co_return co_await criar_sessao_transporte(std::move(config), construir_pilha_plataforma);
}

namespace {

// Everything after the stack was built; nothing here can fail.
std::shared_ptr<SessaoTransporte> montar_sessao(PilhaConstruida pilha, ConfigTransporte& config,
                                                const OpcoesSessao& opcoes,
                                                const asio::any_io_executor& executor) {
    // Held by reference in the monitor and by pointer in the watch task and the channel
    // destinations, so a clock given in the options has to outlive them all.
    Relogio& relogio = opcoes.relogio ? *opcoes.relogio : RelogioReal::instancia();
    // Moved out of the config and captured by value, so the callback stays valid after the config
    // is gone. Requests made before the flag is read merge into one, as the flag is only set to
    // true.
    auto pedido = std::move(config.pedido_keyframe);
    auto pedir_keyframe = std::make_shared<const std::function<void()>>([pedido] {
        if (pedido)
            pedido->store(true);
    });
    auto [tx_rtcp, rx_rtcp] = criar_fila<Bytes>(CAPACIDADE_FILA_RTCP);
    // The task owns the receiving end and the callback, not the session. It ends when the queue
    // closes, once the sending end held by the RTCP handler is gone.
    gerar_tarefa(executor, "telvix_transport::session",
                 [rx = std::move(rx_rtcp), pedir_keyframe]() mutable {
                     return drenar_rtcp(std::move(rx), pedir_keyframe);
                 });

    auto [tx_ice, rx_ice] = criar_fila<IceCandidate>(CAPACIDADE_FILA_ICE);
    auto [tx_input, rx_input] = criar_fila<ItemInput>(CAPACIDADE_FILA_INPUT);
    // Each counter is shared between the channel handlers and the session, so both sides see the
    // same value for as long as either lives.
    auto profundidade = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto input_descartados = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto pointer_descartados = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [tx_estado, rx_estado] = criar_fila<EstadoConexaoTransporte>(CAPACIDADE_FILA_ESTADO);
    auto [tx_controle, rx_controle] = criar_fila<std::string>(CAPACIDADE_FILA_CONTROLE);
    auto [tx_arquivo, rx_arquivo] = criar_fila<Bytes>(CAPACIDADE_FILA_ARQUIVO);
    auto slot = std::make_shared<SlotCanalControle>();

    auto publicador = std::make_shared<PublicadorEstado>(std::move(tx_estado), executor);
    auto monitor = std::make_shared<MonitorViewer>(std::move(publicador), pedir_keyframe, relogio,
                                                   opcoes.limite_silencio);

    DestinosCanais destinos;
    destinos.controle = std::move(tx_controle);
    destinos.input = std::move(tx_input);
    destinos.arquivo = std::move(tx_arquivo);
    destinos.slot_controle = slot;
    destinos.profundidade_maxima_input = profundidade;
    destinos.input_descartados = input_descartados;
    destinos.pointer_descartados = pointer_descartados;
    destinos.relogio = &relogio;
    destinos.executor = executor;
    // A weak reference, so channel handlers that outlive the connection's observers do not prolong
    // the monitor's life.
    destinos.atividade = [m = std::weak_ptr<MonitorViewer>(monitor)] {
        if (auto mm = m.lock())
            mm->atividade();
    };

    ObservadoresConexao obs;
    // A relay-only connection whose gathering ends without a relay candidate can never come
    // up; the host session hears it at once instead of waiting for its connection deadline.
    auto relays = std::make_shared<std::atomic<std::uint32_t>>(0);
    // mutable because the handler owns its sending end and uses it on each call.
    obs.ao_candidato =
        [tx = std::move(tx_ice), exige_relay = config.forcar_relay, relays,
         m = std::weak_ptr<MonitorViewer>(monitor)](std::optional<std::string> atributo) mutable {
            if (!atributo) {  // the end of gathering is not forwarded
                // Only a relay-only connection is reported, and only if no relay candidate was
                // seen in the whole gathering; otherwise the end passes silently.
                if (exige_relay && relays->load() == 0)
                    if (auto mm = m.lock())
                        mm->sem_relay();
                return;
            }
            // Counted before the send, so a relay candidate dropped by a full queue still counts
            // as gathered and does not raise a false SemRelay.
            if (eh_candidato_relay(*atributo))
                relays->fetch_add(1);
            (void)tx.try_send(IceCandidate{"candidate:" + *atributo, std::string(), 0});
        };
    // This strong capture, like the one in the RTCP handler, is what keeps the monitor alive while
    // the observers are installed.
    obs.ao_estado = [monitor](EstadoPar e) { monitor->estado_pilha(e); };
    obs.ao_canal = [destinos = std::move(destinos)](std::shared_ptr<CanalDados> c) {
        ao_abrir_canal_dados(c, destinos);
    };
    obs.ao_par = [](std::string par) {
        log::info(ALVO, "par ICE selecionado", {log::campo("par", par)});
    };
    obs.ao_rtcp = [tx = std::move(tx_rtcp), monitor](Bytes rtcp) mutable {
        // Any RTCP counts as a sign of life, even when the full queue then drops the batch.
        monitor->atividade();
        (void)tx.try_send(std::move(rtcp));
    };
    // Comes after the queues, the monitor and the channel destinations are ready, since the stack
    // may call the handlers from here on.
    pilha.conexao->instalar(std::move(obs));

    // Given a weak reference, the task ends by itself once the monitor is ended or gone, within
    // one step of passo_vigia.
    gerar_tarefa(executor, "telvix_transport::session",
                 [m = std::weak_ptr<MonitorViewer>(monitor), r = &relogio,
                  passo = opcoes.passo_vigia] { return vigiar_silencio(m, *r, passo); });

    auto s = std::make_shared<SessaoTransporte>();
    s->conexao = std::move(pilha.conexao);
    s->trilha_video = std::move(pilha.trilha);
    s->canal_controle = std::move(slot);
    s->fila_ice_sessao = std::move(rx_ice);
    s->fila_input_sessao = std::move(rx_input);
    s->profundidade_maxima_input = std::move(profundidade);
    s->input_descartados = std::move(input_descartados);
    s->pointer_descartados = std::move(pointer_descartados);
    s->fila_estado_sessao = std::move(rx_estado);
    s->fila_controle_sessao = std::move(rx_controle);
    s->fila_arquivo_sessao = std::move(rx_arquivo);
    s->interno_ = std::make_shared<SessaoTransporte::Interno>(SessaoTransporte::Interno{monitor});
    return s;
}

}  // namespace

asio::awaitable<ResultadoTransporte<std::shared_ptr<SessaoTransporte>>> criar_sessao_transporte(
    ConfigTransporte config, FabricaPilha fabrica, OpcoesSessao opcoes) {
    // The caller's executor runs the stack's callbacks setup and the background tasks alike.
    auto executor = co_await asio::this_coro::executor;
    ConfigPilha config_pilha;
    config_pilha.ice_servers = std::move(config.ice_servers);
    config_pilha.forcar_relay = config.forcar_relay;
    config_pilha.filtro = [](const asio::ip::address& a) { return filtro_ip_ice(a); };
    config_pilha.executor = executor;
    config_pilha.rastrear_video = config.rastrear_video;
    auto pilha = co_await fabrica(std::move(config_pilha));
    if (!pilha)
        co_return std::unexpected(std::move(pilha.error()));
    // ice_servers has been moved from by now; montar_sessao reads only the key-frame flag and
    // forcar_relay, which are still intact.
    co_return montar_sessao(std::move(*pilha), config, opcoes, executor);
}

// The three steps depend on each other: the answer is made from the remote offer, and the same
// text is then set as the local description and returned. The first failure stops the sequence and
// names its step in the error.
asio::awaitable<ResultadoTransporte<std::string>> SessaoTransporte::accept_offer(std::string sdp) {
    if (auto r = co_await conexao->definir_oferta_remota(std::move(sdp)); !r)
        co_return falha_webrtc("set_remote_description", std::move(r.error()));
    auto resposta = co_await conexao->criar_resposta();
    if (!resposta)
        co_return falha_webrtc("create_answer", std::move(resposta.error()));
    if (auto r = co_await conexao->definir_resposta_local(*resposta); !r)
        co_return falha_webrtc("set_local_description", std::move(r.error()));
    co_return std::move(*resposta);
}

asio::awaitable<ResultadoTransporte<void>> SessaoTransporte::add_ice_candidate(
    IceCandidate candidato) {
    if (auto r = conexao->adicionar_candidato(candidato); !r)
        co_return falha_webrtc("add_ice_candidate", std::move(r.error()));
    co_return ResultadoTransporte<void>{};
}

asio::awaitable<bool> SessaoTransporte::enviar_texto_controle(std::string texto) {
    // The limit is in bytes, not characters, and a text of exactly LIMITE_MENSAGEM_CONTROLE bytes
    // still passes.
    if (texto.size() > LIMITE_MENSAGEM_CONTROLE)
        co_return false;
    // Works on its own copy of the slot's channel, so a later change of the slot does not affect
    // this call. With no channel yet, or one that is not open, the text is refused with false, not
    // queued.
    auto canal = canal_controle->copiar();
    if (!canal || canal->estado() != EstadoCanal::Aberto)
        co_return false;
    co_return canal->enviar_texto(texto).has_value();
}

asio::awaitable<ResultadoTransporte<void>> SessaoTransporte::send_video(
    QuadroCompartilhado quadro, std::chrono::nanoseconds duracao) {
    auto amostras = montar_amostra_video(std::move(quadro), duracao);
    // If this sample fails the frame is not written, so a frame never goes out without its advance
    // in time.
    if (auto r = trilha_video->escrever_amostra(amostras.avanco); !r)
        co_return falha_webrtc("write_sample (avanco do relogio)", std::move(r.error()));
    if (auto r = trilha_video->escrever_amostra(amostras.quadro); !r)
        co_return falha_webrtc("write_sample", std::move(r.error()));
    co_return ResultadoTransporte<void>{};
}

asio::awaitable<void> SessaoTransporte::fechar() {
    // Ends the watch before closing, so that the quiet of a closing connection is not published as
    // a silent viewer. States reported by the stack itself still go through estado_pilha().
    if (interno_)
        if (auto m = interno_->monitor.lock())
            m->encerrar();
    co_await conexao->fechar();
}

}  // namespace telvix::transport
