/*
 * Moves a blocking question to the desktop off the coroutine: a background job asks and puts the
 * outcome in a one-slot queue, on which the coroutine waits.
 */
#include "lib/comandos_controle_remoto.hpp"

#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/core/fila.hpp>
#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/core/sessao_grafica.hpp>

namespace telvix::app {

asio::awaitable<RespostaComando> comando_permitir_controle_remoto(ChamadaComando chamada) {
    (void)chamada;
    // Checked before any job starts, so other graphical sessions are rejected without a dialog.
    if (sessao_grafica() != SessaoGrafica::Wayland)
        co_return falha("nesta sessão gráfica o controle não depende de permissão do desktop");
    // The desktop's dialog waits for the person: never on the runtime's workers.
    auto [tx, rx] = criar_fila<captura::ResultadoCaptura<bool>>(1);
    runtime_compartilhado().bloqueante("permitir_controle_remoto", [tx]() mutable {
        auto d = captura::pedir_controle_desktop_remoto();
        (void)tx.try_send(d ? captura::ResultadoCaptura<bool>(true) : std::unexpected(d.error()));
    });
    // The job holds its own copy of the sender. Dropping this one lets recv end empty if the job
    // finishes without sending, instead of waiting forever.
    tx = {};
    auto r = co_await rx.recv();
    if (!r)
        co_return falha("o pedido ao desktop terminou sem resposta");
    // The queue delivered; this second level is the desktop's own answer.
    if (!*r) {
        const auto& e = r->error();
        co_return falha(e.detalhe.empty() ? e.texto() : e.detalhe);
    }
    co_return nlohmann::json(true);
}

}  // namespace telvix::app
