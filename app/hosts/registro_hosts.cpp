/*
 * Keeps the list of host sessions and posts to their inboxes and to the agent's outgoing queue.
 * The list functions rely on a lock the caller holds, while remover_host and enviar_ao_agente lock
 * for themselves, so they must not be called with that same lock held. Registering and removing
 * both prune ended sessions, which would otherwise keep counting against the limit.
 */
#include "hosts/registro_hosts.hpp"

#include "lib/estado_app.hpp"

#include <algorithm>

namespace telvix::app {

std::vector<RemetenteHost> tomar_hosts(ListaHosts& lista) {
    std::vector<RemetenteHost> r;
    r.reserve(lista.size());
    for (auto& e : lista)
        r.push_back(std::move(e.remetente));
    lista.clear();
    return r;
}

void podar_hosts_encerrados(ListaHosts& lista) {
    std::erase_if(lista, [](const EntradaHost& e) { return e.remetente.is_closed(); });
}

bool registrar_host(ListaHosts& lista, const Uuid& session_id, RemetenteHost remetente) {
    podar_hosts_encerrados(lista);
    if (lista.size() >= MAXIMO_HOSTS)
        return false;  // `remetente` is released on return
    lista.push_back(EntradaHost{session_id, std::move(remetente)});
    return true;
}

bool remover_host(EstadoApp& estado, const Uuid& session_id) {
    auto g = estado.hosts.hosts.travar();
    if (g.envenenado())
        return true;
    auto& lista = *g;
    auto it = std::find_if(lista.begin(), lista.end(),
                           [&](const EntradaHost& e) { return e.session_id == session_id; });
    if (it != lista.end()) {
        // Moved out before the erase, which destroys the entry, because Encerrar still has to be
        // sent through it.
        RemetenteHost remetente = std::move(it->remetente);
        lista.erase(it);
        (void)remetente.try_send(MensagemHost{mensagem_host::Encerrar{}});
    }
    podar_hosts_encerrados(lista);
    return lista.empty();
}

bool enviar_ao_agente(EstadoApp& estado, AgentToServer mensagem) {
    auto g = estado.hosts.agente.travar();
    if (g.envenenado() || !g->has_value())
        return false;
    return (*g)->try_send(std::move(mensagem)).has_value();
}

}  // namespace telvix::app
