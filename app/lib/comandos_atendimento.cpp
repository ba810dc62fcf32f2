// g++ 12 sees the start signal's value (an enum inside an expected inside an optional) read
// uninitialized when the queue's result is moved out of the coroutine frame: a false positive
// of -Wmaybe-uninitialized once it inlines the moves.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "lib/comandos_atendimento.hpp"

#include "desktop/windows.hpp"
#include "host/ambiente_host_real.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace telvix::app {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;
constexpr std::string_view ALVO = "telvix_app_lib::host";

// The senders of the live sessions, in registration order (finished entries pruned first).
std::vector<RemetenteHost> copiar_sessoes(EstadoApp& estado) {
    std::vector<RemetenteHost> r;
    auto g = estado.hosts.hosts.travar();
    if (g.envenenado())
        return r;
    podar_hosts_encerrados(*g);
    for (const auto& e : *g)
        r.push_back(e.remetente);
    return r;
}

void recusar_no_servidor(EstadoApp& estado, const Uuid& id) {
    (void)enviar_ao_agente(estado, AgentToServer{AgentToServer::RejectConnection{id}});
}

}  // namespace

asio::awaitable<bool> aprovar(AmbienteAtendimento& amb, std::string_view texto) {
    auto id = ler_uuid(texto);
    if (!id)
        co_return false;
    EstadoApp& estado = *amb.estado;

    std::optional<RemetenteAgente> saida;
    {
        auto g = estado.hosts.agente.travar();
        if (!g.envenenado())
            saida = *g;
    }
    if (!saida)
        co_return false;

    std::optional<PedidoPendente> pedido;
    {
        auto g = estado.pedido_pendente.travar();
        if (g.envenenado() || !*g || (*g)->session_id != *id)
            co_return false;
        pedido = std::move(**g);
        g->reset();
    }
    amb.sempre_no_topo(false);

    auto [tx_inbox, rx_inbox] = criar_fila_mensagens_host();
    auto [tx_sinal, rx_sinal] = criar_sinal_host_iniciado();
    bool registrado = false;
    {
        auto g = estado.hosts.hosts.travar();
        if (!g.envenenado())
            registrado = registrar_host(*g, *id, std::move(tx_inbox));
    }
    if (!registrado) {
        // The agent would otherwise wait for an answer that never comes.
        log::warn(ALVO, "pedido recusado: limite de atendimentos simultâneos",
                  {log::campo("sid", texto_uuid(*id))});
        recusar_no_servidor(estado, *id);
        amb.emitir(evento::ATEND_ERRO, std::string(kTextoLimiteAtendimentos));
        co_return false;
    }
    amb.emitir(evento::ATENDENDO, nullptr);

    amb.iniciar_sessao(InicioSessaoHost{std::move(pedido->turn), std::move(pedido->rotulo),
                                        std::move(rx_inbox), *saida, *id, std::move(tx_sinal)});
    saida.reset();

    // The limit is decided and the signal closed in one step: a start that got in first is a
    // start; one that comes after finds nobody waiting and the session ends by itself. While
    // the desktop asks the person in its own dialog (Wayland), the start limit stands still:
    // the host session gives the person their time there and answers when it is over.
    std::optional<SinalInicio> fim;
    auto restante = std::chrono::duration_cast<Relogio::Duracao>(kPrazoInicioHost);
    bool perguntando = false;
    for (;;) {
        const auto antes = amb.relogio->agora();
        const auto prazo =
            perguntando ? Relogio::Duracao(kPrazoDialogoDesktop + kFolgaDialogo) : restante;
        auto sinal = rx_sinal.recv_ate_ou_fechar(*amb.relogio, prazo);
        auto r = co_await std::move(sinal);
        if (!r || !*r)
            break;  // the limit, or the session gone without a word
        SinalInicio s = std::move(**r);
        if (s && *s != EtapaInicio::Iniciada) {
            if (!perguntando)
                restante -= std::min(restante, amb.relogio->agora() - antes);
            perguntando = *s == EtapaInicio::DesktopPerguntando;
            // The agent waits meanwhile: its page is told why.
            (void)enviar_ao_agente(estado,
                                   AgentToServer{AgentToServer::ConnectProgress{
                                       *id, perguntando ? "desktop_dialog" : "desktop_answered"}});
            continue;
        }
        fim = std::move(s);
        break;
    }
    const bool iniciou = fim && fim->has_value();
    rx_sinal.close();  // after a failure too: nothing more is read

    if (iniciou) {
        if (enviar_ao_agente(estado, AgentToServer{AgentToServer::AcceptConnection{*id}}))
            co_return true;
        log::warn(ALVO, "aceite não pôde ser enviado ao servidor; encerrando o atendimento",
                  {log::campo("sid", texto_uuid(*id))});
        if (remover_host(estado, *id))
            amb.emitir(evento::ATENDIMENTO_FIM, nullptr);
        recusar_no_servidor(estado, *id);
        co_return false;
    }
    log::warn(ALVO, "host não inicializou a tempo; abortando aprovação",
              {log::campo("sid", texto_uuid(*id))});
    if (remover_host(estado, *id))
        amb.emitir(evento::ATENDIMENTO_FIM, nullptr);
    // A session that said why it failed tells the server itself, with its reason, which reaches
    // the agent's page; a refusal sent from here would overtake it with a plain "refused".
    const auto causa = fim ? fim->error().causa : CausaFalhaInicio::Captura;
    if (!fim)
        recusar_no_servidor(estado, *id);
    amb.emitir(evento::ATEND_ERRO, std::string(texto_falha_inicio(causa)));
    co_return false;
}

std::string_view texto_falha_inicio(CausaFalhaInicio causa) {
    switch (causa) {
        case CausaFalhaInicio::RecusadoNoDesktop:
            return kTextoCompartilhamentoRecusado;
        case CausaFalhaInicio::SemPortal:
            return kTextoPortalAusente;
        case CausaFalhaInicio::DialogoSemResposta:
            return kTextoDialogoSemResposta;
        case CausaFalhaInicio::Captura:
            break;
    }
    return kTextoFalhaCaptura;
}

bool recusar(AmbienteAtendimento& amb, std::string_view texto) {
    auto id = ler_uuid(texto);
    if (!id)
        return false;
    amb.sempre_no_topo(false);
    // The request on screen is cleared only when it is the one refused; the refusal goes to
    // the server either way, so an agent never waits for an answer that will not come.
    (void)limpar_pedido_pendente(*amb.estado, *id);
    return enviar_ao_agente(*amb.estado, AgentToServer{AgentToServer::RejectConnection{*id}});
}

void encerrar_atendimento(EstadoApp& estado) {
    encerrar_todas_sessoes_host(estado);
}

asio::awaitable<bool> enviar_controle(AmbienteAtendimento& amb, std::string json) {
    auto sessoes = copiar_sessoes(*amb.estado);
    bool entregue = false;
    for (auto& tx : sessoes) {
        auto [tx_r, rx_r] = criar_fila<bool>(1);
        // Built before the co_await: g++ 12 may destroy aggregate temporaries there twice.
        MensagemHost mensagem{mensagem_host::EnviarControle{json, std::move(tx_r)}};
        if (!co_await tx.send(std::move(mensagem)))
            continue;
        auto confirmacao = rx_r.recv_ate(*amb.relogio, kPrazoConfirmacaoControle);
        auto r = co_await std::move(confirmacao);
        if (r && r->value_or(false))
            entregue = true;
    }
    co_return entregue;
}

asio::awaitable<void> responder_admin(AmbienteAtendimento& amb, bool permitir,
                                      std::optional<std::string> sid) {
    amb.sempre_no_topo(false);
    std::optional<Uuid> alvo;
    std::optional<Uuid> pedido_pagina;
    if (sid) {
        auto lido = ler_uuid(*sid);
        if (!lido)
            co_return;  // an answer that names no session reaches none
        pedido_pagina = *lido;
    }
    {
        auto g = amb.estado->pedido_admin.travar();
        if (g.envenenado() || !*g)
            co_return;
        // A later request of another agent keeps waiting for its own answer.
        if (pedido_pagina && **g != *pedido_pagina)
            co_return;
        alvo = **g;
        g->reset();
    }
    auto tx = sessao_host_por_id(*amb.estado, *alvo);
    if (!tx)
        co_return;
    MensagemHost resposta{mensagem_host::ResponderAdmin{permitir}};
    (void)co_await tx->send(std::move(resposta));
}

asio::awaitable<void> liberar_trava(AmbienteAtendimento& amb) {
    auto sessoes = copiar_sessoes(*amb.estado);
    for (auto& tx : sessoes) {
        MensagemHost liberar{mensagem_host::LiberarTrava{}};
        (void)co_await tx.send(std::move(liberar));
    }
}

}  // namespace telvix::app

// ---------------------------------------------------------------------------------------------
// Command bodies.

namespace telvix::app {

namespace {

AmbienteAtendimento ambiente_de(Aplicacao& app) {
    AmbienteAtendimento a;
    a.estado = &app.estado_app();
    a.relogio = &RelogioReal::instancia();
    Aplicacao* p = &app;
    a.emitir = [p](std::string_view evento, const nlohmann::json& carga) {
        emitir_evento_json(*p, evento, carga);
    };
    a.sempre_no_topo = [p](bool ativar) { janela_sempre_no_topo(*p, ativar); };
    a.iniciar_sessao = [p](InicioSessaoHost inicio) {
        iniciar_sessao_host(ambiente_host_real(*p), std::move(inicio));
    };
    return a;
}

}  // namespace

asio::awaitable<RespostaComando> comando_aprovar(ChamadaComando c) {
    auto amb = ambiente_de(c.app);
    co_return nlohmann::json(co_await aprovar(amb, c.args.texto("sessionId")));
}

RespostaComando comando_recusar(ChamadaComando& c) {
    auto amb = ambiente_de(c.app);
    return nlohmann::json(recusar(amb, c.args.texto("sessionId")));
}

RespostaComando comando_encerrar_atendimento(ChamadaComando& c) {
    encerrar_atendimento(c.app.estado_app());
    return nlohmann::json(nullptr);
}

asio::awaitable<RespostaComando> comando_enviar_controle(ChamadaComando c) {
    auto amb = ambiente_de(c.app);
    co_return nlohmann::json(co_await enviar_controle(amb, c.args.texto("json")));
}

asio::awaitable<RespostaComando> comando_responder_admin(ChamadaComando c) {
    auto amb = ambiente_de(c.app);
    co_await responder_admin(amb, c.args.booleano("permitir"), c.args.texto_opcional("sessionId"));
    co_return nlohmann::json(nullptr);
}

asio::awaitable<RespostaComando> comando_liberar_trava(ChamadaComando c) {
    auto amb = ambiente_de(c.app);
    co_await liberar_trava(amb);
    co_return nlohmann::json(nullptr);
}

}  // namespace telvix::app
