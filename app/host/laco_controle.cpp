// The control loop of a host session. Every source has a small task of its own that waits on
// it and posts what it took into the loop's one queue; the loop handles the items one at a
// time, in the order they arrived, and decides the reason to end. A source's task holds at
// most one item while the loop's queue is full, so nothing is taken and then dropped.
#include "host/controle_mensagens.hpp"
#include "host/sessao_host_estado.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <type_traits>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace asio = boost::asio;
using transport::EstadoConexaoTransporte;

namespace {

constexpr std::size_t kCapacidadeLaco = 64;

// "More than N": strictly longer; a clock that went backwards counts as zero.
bool passou_de(Relogio::Instante desde, Relogio::Instante agora, Relogio::Duracao limite) {
    return agora > desde && agora - desde > limite;
}

// Moves every item of `rx` into the loop, then its end.
template <class T>
asio::awaitable<void> encaminhar_fila(EventoLaco::Fonte fonte, Receptor<T>* rx,
                                      Remetente<EventoLaco> laco) {
    for (;;) {
        auto v = co_await rx->recv();
        if (!v) {
            EventoLaco fim{fonte, true, {}};
            (void)co_await laco.send(std::move(fim));
            co_return;
        }
        EventoLaco ev{fonte, false, std::move(*v)};
        if (!co_await laco.send(std::move(ev)))
            co_return;
    }
}

// One item at a time: this task takes an item, posts it and waits for the loop's answer before
// it looks again, so there is only one reader and the channel's order is kept. Input: the loop
// handles the item together with everything queued behind it (one batch per wake-up). File
// frames: the answer is the wait for room when the frame's transfer had none, which this task
// runs itself; so a slow disk holds back this channel alone (the transport keeps buffering it)
// while the loop goes on serving input, control messages, the inbox and the tick.
template <class T, class Resposta>
asio::awaitable<void> encaminhar_um_por_vez(EventoLaco::Fonte fonte, Receptor<T>* rx,
                                            Receptor<Resposta> tratado,
                                            Remetente<EventoLaco> laco) {
    for (;;) {
        auto item = co_await rx->recv();
        const bool fim = !item;
        EventoLaco ev{fonte, fim, {}};
        if (item)
            ev.item = std::move(*item);
        const bool entregue = co_await laco.send(std::move(ev));
        if (!entregue || fim)
            co_return;
        auto resposta = co_await tratado.recv();
        if (!resposta)
            co_return;
        if constexpr (std::is_same_v<Resposta, EsperaArquivo>) {
            if (*resposta)
                co_await (*resposta)();
        }
    }
}

asio::awaitable<void> seguir_participantes(std::shared_ptr<pipeline::AvisoParticipantes> aviso,
                                           std::uint64_t vista, Remetente<EventoLaco> laco) {
    for (;;) {
        auto g = co_await aviso->esperar_mudanca(vista);
        if (!g)
            co_return;
        vista = *g;
        EventoLaco ev{EventoLaco::Fonte::Participantes, false, *g};
        if (!co_await laco.send(std::move(ev)))
            co_return;
    }
}

// One tick a second from `proximo` on. Ticks missed while the loop was busy are not repeated,
// but one tick follows at once, so the latest time is always seen by a tick.
asio::awaitable<void> marcar_ticks(Relogio* relogio, Relogio::Instante proximo,
                                   Remetente<EventoLaco> laco) {
    for (;;) {
        const auto agora = relogio->agora();
        if (agora < proximo)
            co_await relogio->dormir(proximo - agora);
        EventoLaco ev{EventoLaco::Fonte::Tick, false, {}};
        if (!co_await laco.send(std::move(ev)))
            co_return;
        proximo += std::chrono::seconds(1);
        const auto depois = relogio->agora();
        if (proximo <= depois)
            proximo = depois;
    }
}

}  // namespace

void SessaoHost::iniciar_fontes(Relogio::Instante primeiro_tick) {
    auto [tx, rx] = criar_fila<EventoLaco>(kCapacidadeLaco);
    tx_laco_ = std::move(tx);
    rx_laco_ = std::move(rx);
    auto& t = *transporte_;
    auto iniciar = [this](std::string nome, asio::awaitable<void> corpo) {
        iniciar_tarefa(fontes_.emplace_back(), std::move(nome), std::move(corpo));
    };
    iniciar("fonte_inbox", encaminhar_fila(Fonte::Inbox, &inicio_.inbox, tx_laco_));
    iniciar("fonte_conclusoes", encaminhar_fila(Fonte::Conclusoes, &rx_conclusoes_, tx_laco_));
    iniciar("fonte_ice", encaminhar_fila(Fonte::IceLocal, &t.fila_ice_sessao, tx_laco_));
    iniciar("fonte_controle", encaminhar_fila(Fonte::Controle, &t.fila_controle_sessao, tx_laco_));
    auto [tx_arquivo, rx_arquivo] = criar_fila<EsperaArquivo>(1);
    tx_arquivo_tratado_ = std::move(tx_arquivo);
    iniciar("fonte_arquivo", encaminhar_um_por_vez(Fonte::Arquivo, &t.fila_arquivo_sessao,
                                                   std::move(rx_arquivo), tx_laco_));
    iniciar("fonte_estado", encaminhar_fila(Fonte::Estado, &t.fila_estado_sessao, tx_laco_));
    auto [tx_tratado, rx_tratado] = criar_fila<bool>(1);
    tx_input_tratado_ = std::move(tx_tratado);
    iniciar("fonte_input", encaminhar_um_por_vez(Fonte::Input, &t.fila_input_sessao,
                                                 std::move(rx_tratado), tx_laco_));
    if (aviso_)
        iniciar("fonte_participantes", seguir_participantes(aviso_, geracao_vista_, tx_laco_));
    iniciar("fonte_tick", marcar_ticks(&relogio_, primeiro_tick, tx_laco_));
}

asio::awaitable<void> SessaoHost::parar_fontes() {
    for (auto& f : fontes_)
        co_await parar_tarefa(f);
    fontes_.clear();
}

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::passo() {
    auto ev = co_await rx_laco_.recv();
    if (!ev)  // the session keeps a sender, so this does not happen while it runs
        co_return MotivoFimSessao::Encerrar;
    co_return co_await tratar(std::move(*ev));
}

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::tratar(EventoLaco ev) {
    if (ev.fechada) {
        if (ev.fonte == Fonte::Inbox)
            co_return MotivoFimSessao::Encerrar;
        if (ev.fonte == Fonte::Estado)
            co_return MotivoFimSessao::PeerEncerrou;
        co_return std::nullopt;
    }
    switch (ev.fonte) {
        case Fonte::Participantes:
            geracao_vista_ = std::get<std::uint64_t>(ev.item);
            co_await emitir_participantes(pronto_recebido_);
            co_return std::nullopt;
        case Fonte::Conclusoes: {
            auto& c = std::get<ConclusaoSessao>(ev.item);
            if (c)
                co_await c();
            co_return std::nullopt;
        }
        case Fonte::Tick:
            co_return co_await tratar_tick();
        case Fonte::Inbox:
            co_return co_await tratar_mensagem(std::move(std::get<MensagemHost>(ev.item)));
        case Fonte::IceLocal:
            tratar_candidato_local(std::move(std::get<IceCandidate>(ev.item)));
            co_return std::nullopt;
        case Fonte::Input:
            // The hooks take the rest of the batch from the queue themselves.
            co_await ganchos_->input(std::move(std::get<transport::ItemInput>(ev.item)));
            (void)tx_input_tratado_.try_send(true);
            co_return std::nullopt;
        case Fonte::Controle:
            co_await tratar_controle(std::move(std::get<std::string>(ev.item)));
            co_return std::nullopt;
        case Fonte::Arquivo: {
            auto espera =
                co_await ganchos_->quadro_arquivo(std::move(std::get<transport::Bytes>(ev.item)));
            (void)tx_arquivo_tratado_.try_send(std::move(espera));
            co_return std::nullopt;
        }
        case Fonte::Estado: {
            const bool estava_conectado = conectado_->load();
            auto motivo = tratar_estado(std::get<EstadoConexaoTransporte>(ev.item));
            // Nothing the agent holds may stay pressed while it cannot be heard: a key up it
            // sent may be lost, and the session can take up to 25 s more to end.
            if (!motivo && estava_conectado && !conectado_->load()) {
                log::info(kAlvoLogHost, "atendente sem conexão; soltando teclas e botões");
                co_await ganchos_->soltar_input();
            }
            co_return motivo;
        }
    }
    co_return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Inbox and signalling exchange.

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::tratar_mensagem(MensagemHost m) {
    if (auto* o = std::get_if<mensagem_host::Offer>(&m)) {
        if (o->session_id != inicio_.session_id)
            co_return std::nullopt;
        co_return co_await tratar_offer(std::move(o->sdp));
    }
    if (auto* c = std::get_if<mensagem_host::IceCandidate>(&m)) {
        co_await tratar_candidato_remoto(std::move(*c));
        co_return std::nullopt;
    }
    if (auto* e = std::get_if<mensagem_host::EnviarControle>(&m)) {
        const bool enviado = co_await enviar_controle(std::move(e->texto));
        if (e->confirmacao)
            (void)e->confirmacao->try_send(enviado);
        co_return std::nullopt;
    }
    if (auto* r = std::get_if<mensagem_host::ResponderAdmin>(&m)) {
        co_await ganchos_->responder_admin(r->permitir);
        co_return std::nullopt;
    }
    if (std::holds_alternative<mensagem_host::LiberarTrava>(m)) {
        co_await ganchos_->liberar_trava();
        co_return std::nullopt;
    }
    co_return MotivoFimSessao::Encerrar;
}

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::tratar_offer(std::string sdp) {
    auto resposta = co_await transporte_->accept_offer(std::move(sdp));
    if (!resposta) {
        log::warn(kAlvoLogHost, "accept_offer falhou",
                  {log::exibir("erro", resposta.error().exibicao())});
        co_return MotivoFimSessao::AcceptOfferFalhou;
    }
    AgentToServer answer{AgentToServer::Answer{inicio_.session_id, std::move(*resposta)}};
    if (!co_await inicio_.saida.send(std::move(answer)))
        co_return MotivoFimSessao::CanalSaidaFechado;
    resposta_enviada_ = true;
    resposta_em_ = relogio_.agora();
    auto pendentes = std::exchange(candidatos_pendentes_, {});
    for (auto& c : pendentes) {
        auto r = co_await transporte_->add_ice_candidate(std::move(c));
        if (!r)
            log::debug(kAlvoLogHost, "add_ice_candidate (fila)",
                       {log::exibir("erro", r.error().exibicao())});
    }
    co_return std::nullopt;
}

asio::awaitable<void> SessaoHost::tratar_candidato_remoto(IceCandidate c) {
    if (!resposta_enviada_) {
        if (candidatos_pendentes_.size() < kMaximoCandidatosPendentes)
            candidatos_pendentes_.push_back(std::move(c));
        co_return;
    }
    auto r = co_await transporte_->add_ice_candidate(std::move(c));
    if (!r)
        log::debug(kAlvoLogHost, "add_ice_candidate", {log::exibir("erro", r.error().exibicao())});
}

void SessaoHost::tratar_candidato_local(IceCandidate c) {
    if (!inicio_.saida.try_send(
            AgentToServer{AgentToServer::IceCandidate{inicio_.session_id, std::move(c)}}))
        log::debug(kAlvoLogHost, "ice local descartado (canal de saída cheio)");
}

std::optional<MotivoFimSessao> SessaoHost::tratar_estado(EstadoConexaoTransporte e) {
    log::info(kAlvoLogHost, "estado da conexão WebRTC",
              {log::campo("estado", static_cast<unsigned>(e))});
    switch (e) {
        case EstadoConexaoTransporte::Outro:
            break;
        case EstadoConexaoTransporte::Conectado:
            conectado_->store(true);
            ja_conectou_ = true;
            desconectado_desde_.reset();
            keyframe_pendente_->store(true);
            inscricao_.pedido_keyframe()->store(true);
            emitir(evento::ATEND_ESTADO, "conectado");
            break;
        case EstadoConexaoTransporte::Desconectado:
        case EstadoConexaoTransporte::Falhou:
            conectado_->store(false);
            keyframe_pendente_->store(true);
            if (!desconectado_desde_)
                desconectado_desde_ = relogio_.agora();
            break;
        case EstadoConexaoTransporte::Fechado:
            return MotivoFimSessao::ConexaoFechada;
        case EstadoConexaoTransporte::SemRelay:
            // Once up, the connection has its relay; a later gathering changes nothing.
            if (!ja_conectou_)
                return MotivoFimSessao::RelayIndisponivel;
            break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The 1 s tick.

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::tratar_tick() {
    const auto agora = relogio_.agora();
    if (fluxo_encerrado_->load())
        co_return inscricao_.controles().compartilhamento_encerrado.load()
            ? MotivoFimSessao::CompartilhamentoEncerrado
            : MotivoFimSessao::PipelineEncerrou;
    vigia_->verificar_progresso(agora);
    if (!resposta_enviada_ && passou_de(inicio_sessao_, agora, kPrazoOffer))
        co_return MotivoFimSessao::TimeoutOffer;
    if (resposta_em_ && !ja_conectou_ && passou_de(*resposta_em_, agora, kPrazoConexao))
        co_return MotivoFimSessao::TimeoutConexao;
    if (desconectado_desde_ && passou_de(*desconectado_desde_, agora, kPrazoDesconectado))
        co_return MotivoFimSessao::Desconectado;

    imagem_->no_tick();
    if (pronto_recebido_) {
        co_await imagem_->decidir_imagem_config();
        co_await imagem_->anunciar_teto_dxgi_sw();
    }
    auto& c = inscricao_.controles();
    const auto descartes = c.descartes_pre_encode.load();
    co_await latencia_.enviar_latencia_stats(
        pronto_recebido_, descartes, c.perfil_latencia.load(),
        [this](std::string t) { return enviar_controle(std::move(t)); });
    janela_->fechar_janela_metricas(descartes);
    vigia_->verificar_travamento(agora);
    co_await acompanhar_monitor();
    co_await aviso_controle_->no_tick(pronto_recebido_);
    co_await ganchos_->tick(agora);
    co_return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Control messages.

asio::awaitable<void> SessaoHost::tratar_controle(std::string texto) {
    auto lida = ler_mensagem_controle(texto);
    if (!lida)
        co_return;
    auto& v = lida->valor;
    if (std::holds_alternative<MensagemControle::Chat>(v)) {
        emitir(evento::CONTROLE, nlohmann::json(texto));
        if (amb_.abrir_janela)
            amb_.abrir_janela();
    } else if (auto* clip = std::get_if<MensagemControle::Clip>(&v)) {
        emitir(evento::CONTROLE, nlohmann::json(clip->original));
        co_await ganchos_->controle(*lida);
    } else if (std::holds_alternative<MensagemControle::Pronto>(v)) {
        co_await tratar_pronto();
    } else if (auto* mon = std::get_if<MensagemControle::Monitor>(&v)) {
        co_await tratar_monitor(mon->i);
    } else if (auto* pf = std::get_if<PerfFeedback>(&v)) {
        co_await imagem_->tratar_perf_feedback(*pf);
    } else if (auto* ic = std::get_if<PedidoImagemConfig>(&v)) {
        co_await imagem_->tratar_imagem_config(*ic);
    } else if (auto* rl = std::get_if<PedidoRedeLenta>(&v)) {
        co_await imagem_->tratar_rede_lenta(*rl);
    } else if (auto* pl = std::get_if<PedidoPerfilLatencia>(&v)) {
        co_await imagem_->tratar_perfil_latencia(*pl);
    } else {
        co_await ganchos_->controle(*lida);
    }
}

}  // namespace telvix::app
