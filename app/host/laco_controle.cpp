// The control loop of a host session: waits on its sources, starting each pass at a random
// one, handles the first item that is ready to its end, and decides the reason to end.
#include "host/controle_mensagens.hpp"
#include "host/sessao_host_estado.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <random>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace asio = boost::asio;
using transport::EstadoConexaoTransporte;

namespace {

int sortear_inicio() {
    thread_local std::minstd_rand gerador{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, EventoLaco::kFontes - 1)(gerador);
}

// "More than N": strictly longer; a clock that went backwards counts as zero.
bool passou_de(Relogio::Instante desde, Relogio::Instante agora, Relogio::Duracao limite) {
    return agora > desde && agora - desde > limite;
}

template <class T>
std::optional<EventoLaco> de_fila(EventoLaco::Fonte f, Receptor<T>& rx) {
    if (auto v = rx.try_recv())
        return EventoLaco{f, false, std::move(*v)};
    if (rx.terminou())
        return EventoLaco{f, true, {}};
    return std::nullopt;
}

template <class T>
asio::awaitable<std::optional<EventoLaco>> esperar_fila(EventoLaco::Fonte f, Receptor<T>& rx) {
    auto v = co_await rx.recv();
    if (!v)
        co_return EventoLaco{f, true, {}};
    co_return EventoLaco{f, false, std::move(*v)};
}

}  // namespace

std::optional<EventoLaco> SessaoHost::tentar(Fonte f) {
    auto& t = *transporte_;
    switch (f) {
        case Fonte::Participantes:
            if (aviso_ && aviso_->geracao() != geracao_vista_)
                return EventoLaco{f, false, aviso_->geracao()};
            return std::nullopt;
        case Fonte::Conclusoes:
            return de_fila(f, rx_conclusoes_);
        case Fonte::Tick:
            if (relogio_.agora() >= proximo_tick_)
                return EventoLaco{f, false, {}};
            return std::nullopt;
        case Fonte::Inbox:
            return de_fila(f, inicio_.inbox);
        case Fonte::IceLocal:
            return de_fila(f, t.fila_ice_sessao);
        case Fonte::Input:
            return de_fila(f, t.fila_input_sessao);
        case Fonte::Controle:
            return de_fila(f, t.fila_controle_sessao);
        case Fonte::Arquivo:
            return de_fila(f, t.fila_arquivo_sessao);
        case Fonte::Estado:
            return de_fila(f, t.fila_estado_sessao);
    }
    return std::nullopt;
}

asio::awaitable<std::optional<EventoLaco>> SessaoHost::esperar(Fonte f) {
    auto& t = *transporte_;
    switch (f) {
        case Fonte::Participantes: {
            if (!aviso_)
                co_return EventoLaco{f, true, {}};
            auto g = co_await aviso_->esperar_mudanca(geracao_vista_);
            if (!g)
                co_return EventoLaco{f, true, {}};
            co_return EventoLaco{f, false, *g};
        }
        case Fonte::Conclusoes:
            co_return co_await esperar_fila(f, rx_conclusoes_);
        case Fonte::Tick: {
            const auto agora = relogio_.agora();
            if (agora < proximo_tick_)
                co_await relogio_.dormir(proximo_tick_ - agora);
            co_return EventoLaco{f, false, {}};
        }
        case Fonte::Inbox:
            co_return co_await esperar_fila(f, inicio_.inbox);
        case Fonte::IceLocal:
            co_return co_await esperar_fila(f, t.fila_ice_sessao);
        case Fonte::Input:
            co_return co_await esperar_fila(f, t.fila_input_sessao);
        case Fonte::Controle:
            co_return co_await esperar_fila(f, t.fila_controle_sessao);
        case Fonte::Arquivo:
            co_return co_await esperar_fila(f, t.fila_arquivo_sessao);
        case Fonte::Estado:
            co_return co_await esperar_fila(f, t.fila_estado_sessao);
    }
    co_return std::nullopt;
}

asio::awaitable<void> SessaoHost::esperar_e_estacionar(Fonte f) {
    if (auto ev = co_await esperar(f))
        estacionados_.push_back(std::move(*ev));
}

// Waits until at least one source has an item. Every item taken meanwhile is parked, so that
// nothing taken by a wait that lost the race is lost.
asio::awaitable<void> SessaoHost::esperar_qualquer() {
    auto ex = co_await asio::this_coro::executor;
    using Operacao =
        decltype(asio::co_spawn(ex, std::declval<asio::awaitable<void>>(), asio::deferred));
    std::vector<Operacao> operacoes;
    for (int i = 0; i < EventoLaco::kFontes; ++i) {
        auto f = static_cast<Fonte>(i);
        if (!aberta(f))
            continue;
        operacoes.push_back(asio::co_spawn(ex, esperar_e_estacionar(f), asio::deferred));
    }
    (void)co_await asio::experimental::make_parallel_group(std::move(operacoes))
        .async_wait(asio::experimental::wait_for_one(), asio::deferred);
}

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::passo() {
    if (estacionados_.empty()) {
        const int inicio = sortear_inicio();
        for (int k = 0; k < EventoLaco::kFontes; ++k) {
            auto f = static_cast<Fonte>((inicio + k) % EventoLaco::kFontes);
            if (!aberta(f))
                continue;
            if (auto ev = tentar(f)) {
                co_return co_await tratar(std::move(*ev));
            }
        }
        co_await esperar_qualquer();
        if (estacionados_.empty())
            co_return std::nullopt;
    }
    EventoLaco ev = std::move(estacionados_.front());
    estacionados_.pop_front();
    co_return co_await tratar(std::move(ev));
}

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::tratar(EventoLaco ev) {
    if (ev.fechada) {
        fechadas_[static_cast<int>(ev.fonte)] = true;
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
            co_await ganchos_->input(std::move(std::get<transport::ItemInput>(ev.item)));
            co_return std::nullopt;
        case Fonte::Controle:
            co_await tratar_controle(std::move(std::get<std::string>(ev.item)));
            co_return std::nullopt;
        case Fonte::Arquivo:
            co_await ganchos_->quadro_arquivo(std::move(std::get<transport::Bytes>(ev.item)));
            co_return std::nullopt;
        case Fonte::Estado:
            co_return tratar_estado(std::get<EstadoConexaoTransporte>(ev.item));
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
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The 1 s tick.

asio::awaitable<std::optional<MotivoFimSessao>> SessaoHost::tratar_tick() {
    const auto agora = relogio_.agora();
    proximo_tick_ += std::chrono::seconds(1);
    if (proximo_tick_ <= agora)
        proximo_tick_ = agora + std::chrono::seconds(1);  // missed ticks are skipped

    if (fluxo_encerrado_->load())
        co_return MotivoFimSessao::PipelineEncerrou;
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
