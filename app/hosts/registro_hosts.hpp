#pragma once
// The registry of running host sessions, held inside EstadoApp as its field `hosts`: the list
// of (session id, sending end of that session's inbox) in the order of registration, at most
// 3 entries, under its own mutex; and `agente`, the sending end of the signalling session's
// outgoing queue `fila_saida_agente`, under a second mutex. A host session that ends does not
// remove its own entry: its inbox is closed, and the entry stays until it is pruned or taken.
#include "hosts/mensagem_host.hpp"

#include <telvix/core/mutex_envenenavel.hpp>
#include <telvix/core/sinalizacao/mensagens.hpp>

#include <optional>
#include <vector>

namespace telvix::app {

struct EstadoApp;

inline constexpr std::size_t MAXIMO_HOSTS = 3;
inline constexpr std::size_t CAPACIDADE_FILA_SAIDA_AGENTE = 32;

using RemetenteAgente = Remetente<AgentToServer>;
using ReceptorAgente = Receptor<AgentToServer>;

// The outgoing queue of one signalling session (room for 32).
inline std::pair<RemetenteAgente, ReceptorAgente> criar_fila_saida_agente() {
    return criar_fila<AgentToServer>(CAPACIDADE_FILA_SAIDA_AGENTE);
}

struct EntradaHost {
    Uuid session_id{};
    RemetenteHost remetente;
};

using ListaHosts = std::vector<EntradaHost>;

struct RegistroHosts {
    MutexEnvenenavel<ListaHosts> hosts;
    MutexEnvenenavel<std::optional<RemetenteAgente>> agente;
};

// The operations below that take a ListaHosts expect its lock held by the caller.

// Moves every entry out of the list (left empty); gives the sending ends in list order.
std::vector<RemetenteHost> tomar_hosts(ListaHosts& lista);

// Removes every entry whose inbox is closed and releases its sending end; the other entries
// keep their order.
void podar_hosts_encerrados(ListaHosts& lista);

// Prunes first; when 3 or more entries remain, releases `remetente` and gives false;
// otherwise appends the entry and gives true.
bool registrar_host(ListaHosts& lista, const Uuid& session_id, RemetenteHost remetente);

// Under the list lock: removes the first entry with that id, posts Encerrar to it without
// waiting (dropped when full or closed), releases its sending end, prunes closed entries;
// gives whether the list is now empty. On a poisoned lock: changes nothing, gives true.
bool remover_host(EstadoApp& estado, const Uuid& session_id);

// Under the `agente` lock: posts the message into fila_saida_agente without waiting; true
// when it was queued. False, the message dropped, when no sending end is stored, the lock is
// poisoned, or the queue is closed or full.
bool enviar_ao_agente(EstadoApp& estado, AgentToServer mensagem);

}  // namespace telvix::app
