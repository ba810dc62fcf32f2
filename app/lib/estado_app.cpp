/*
 * Works on the state shared between the host sessions and the agent: the host list, the agent
 * channel, the code and the pending request. Messages to a host go through try_send, so a full or
 * closed channel loses the message instead of holding up the caller. Where a guard reports a
 * poisoned lock, the function returns without touching the data.
 */
#include "lib/estado_app.hpp"

#include <telvix/core/log.hpp>

#include <algorithm>

namespace telvix::app {

// Skips closed senders and keeps looking, and returns a copy, so enviar_para_host sends after the
// list's lock is released.
std::optional<RemetenteHost> sessao_host_por_id(EstadoApp& estado, const Uuid& session_id) {
    auto g = estado.hosts.hosts.travar();
    if (g.envenenado())
        return std::nullopt;
    for (const auto& e : *g)
        if (e.session_id == session_id && !e.remetente.is_closed())
            return e.remetente;
    return std::nullopt;
}

void enviar_para_host(EstadoApp& estado, const Uuid& session_id, MensagemHost mensagem) {
    auto remetente = sessao_host_por_id(estado, session_id);
    if (!remetente)
        return;
    if (!remetente->try_send(std::move(mensagem)))
        log::debug("telvix_app_lib::agent", "mensagem ao host descartada (canal cheio/fechado)");
}

void encerrar_sessao_host(EstadoApp& estado, const Uuid& session_id) {
    auto g = estado.hosts.hosts.travar();
    if (g.envenenado())
        return;
    auto& lista = *g;
    auto it = std::find_if(lista.begin(), lista.end(),
                           [&](const EntradaHost& e) { return e.session_id == session_id; });
    if (it == lista.end())
        return;
    // The sender is moved out first because erase destroys the entry that holds it.
    RemetenteHost remetente = std::move(it->remetente);
    lista.erase(it);
    (void)remetente.try_send(MensagemHost{mensagem_host::Encerrar{}});
}

// Takes the senders out under the lock and sends after releasing it, so other users of the list do
// not wait for the whole round.
void encerrar_todas_sessoes_host(EstadoApp& estado) {
    std::vector<RemetenteHost> remetentes;
    {
        auto g = estado.hosts.hosts.travar();
        if (g.envenenado())
            return;
        remetentes = tomar_hosts(*g);
    }
    for (auto& r : remetentes) {
        (void)r.try_send(MensagemHost{mensagem_host::Encerrar{}});
        r.reset();
    }
}

void registrar_canal_agente(EstadoApp& estado, std::optional<RemetenteAgente> remetente) {
    // Declared before the guard so that it is destroyed after it: the old sender is let go only
    // once the lock is free.
    std::optional<RemetenteAgente> anterior;
    auto g = estado.hosts.agente.travar();
    if (g.envenenado())
        return;
    anterior = std::exchange(*g, std::move(remetente));
}

void definir_codigo(EstadoApp& estado, std::optional<std::string> codigo) {
    estado.codigo.executar([&](auto& c) { c = std::move(codigo); });
}

void definir_pedido_pendente(EstadoApp& estado, std::optional<PedidoPendente> pedido) {
    estado.pedido_pendente.executar([&](auto& p) { p = std::move(pedido); });
}

// Clears the request only if it still belongs to this session, so a late call for an old session
// leaves a newer request alone. True only when something was cleared.
bool limpar_pedido_pendente(EstadoApp& estado, const Uuid& session_id) {
    return estado.pedido_pendente
        .com([&](std::optional<PedidoPendente>& p) {
            if (!p || p->session_id != session_id)
                return false;
            p.reset();
            return true;
        })
        .value_or(false);
}

}  // namespace telvix::app
