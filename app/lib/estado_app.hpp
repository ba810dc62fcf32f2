#pragma once
// EstadoApp: the machine's signalling and session state, one per process, created by
// start-up before the shell and alive until the process ends. Each field but
// `sessoes_viewer` has its own mutex with a poisoned mark; no accessor holds two of them at
// once or waits while holding one. Accessors never report errors: on a poisoned lock they
// take the fallback given beside each one.
#include "hosts/registro_hosts.hpp"

#include <telvix/core/mutex_envenenavel.hpp>
#include <telvix/core/registros_sinalizacao.hpp>
#include <telvix/core/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace telvix::app {

// The connection request that waits for the client's answer. Holds the TURN credential:
// never logged.
struct PedidoPendente {
    TurnCredentials turn;
    Uuid session_id{};
    std::string rotulo;  // the agent's label as the server sent it
    friend bool operator==(const PedidoPendente&, const PedidoPendente&) = default;
};

struct EstadoApp {
    MutexEnvenenavel<std::optional<PedidoPendente>> pedido_pendente;
    MutexEnvenenavel<std::optional<std::string>> codigo;  // the machine's nine-digit code
    RegistroHosts hosts;
    std::atomic<std::uint64_t> sessoes_viewer{0};  // agent tabs of this window, capped at 3
    MutexEnvenenavel<std::optional<Uuid>> pedido_admin;
};

// First entry with that id whose inbox is still open: a new sending end for it.
// Poisoned: none.
std::optional<RemetenteHost> sessao_host_por_id(EstadoApp& estado, const Uuid& session_id);

// Posts without waiting to the open session with that id (lock released before posting).
// Full or closed inbox: dropped with DEBUG "mensagem ao host descartada (canal
// cheio/fechado)", target telvix_app_lib::agent. No such session (or poisoned): dropped
// silently.
void enviar_para_host(EstadoApp& estado, const Uuid& session_id, MensagemHost mensagem);

// Removes the first entry with that id, posts Encerrar to it without waiting (dropped when
// full or closed) and releases it. Poisoned: nothing removed or posted.
void encerrar_sessao_host(EstadoApp& estado, const Uuid& session_id);

// Takes every entry out (tomar_hosts), releases the lock, then posts Encerrar to each in list
// order without waiting and releases each. Poisoned: the list is not changed.
void encerrar_todas_sessoes_host(EstadoApp& estado);

// Replaces the stored sending end of fila_saida_agente (none clears it). Poisoned: the given
// one is released, the stored one stays.
void registrar_canal_agente(EstadoApp& estado, std::optional<RemetenteAgente> remetente);

// Replaces `codigo`. Poisoned: the value is discarded.
void definir_codigo(EstadoApp& estado, std::optional<std::string> codigo);

// Replaces `pedido_pendente` (the previous request is discarded). Poisoned: discarded.
void definir_pedido_pendente(EstadoApp& estado, std::optional<PedidoPendente> pedido);

// Clears the stored request when its session id is the given one: true. Otherwise (or
// poisoned) false, and the request stays.
bool limpar_pedido_pendente(EstadoApp& estado, const Uuid& session_id);

}  // namespace telvix::app
