/*
 * Feeds a session's input into CaminhoInput and tells it about monitor changes, releases and the
 * end. The constructor turns the session context into the callbacks and values the path needs;
 * after that the hooks only forward to it. Pasting uses the same path, so host-made keys and the
 * agent's input share one route.
 */
#include "host/ganchos_host.hpp"

#include "host/clipboard_agente.hpp"

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

// The edges go over by position: left, top, right, bottom.
input::RetanguloMonitor retangulo_injecao(const captura::Retangulo& r) {
    return {r.esquerda, r.topo, r.direita, r.base};
}

// Static because it runs before caminho_ exists. The callbacks hold copies of the context's
// members and not a reference to `c`, which ends with the constructor. `transporte` must be set,
// as it is dereferenced here.
DependenciasCaminhoInput GanchosHost::dependencias(const ContextoSessao& c,
                                                   CriarSaidaInput criar_saida, RotaInput trava,
                                                   RotaInput ajudante) {
    DependenciasCaminhoInput d;
    d.relogio = c.relogio;
    // Only the control loop takes from the session's input queue.
    d.proximo_sem_esperar = [t = c.transporte] { return t->fila_input_sessao.try_recv(); };
    d.pointer_descartados = c.transporte->pointer_descartados;
    d.enviar_controle = c.enviar_controle;
    d.telemetria = c.telemetria;
    // The session's mutex is held for the whole of `f`, so it should be brief. Without an
    // accumulator `f` is not called.
    d.metricas = [acumulador =
                      c.acumulador](const std::function<void(pipeline::AcumuladorMetricas&)>& f) {
        if (!acumulador)
            return;
        std::lock_guard g(acumulador->m);
        f(acumulador->a);
    };
    d.marcar = [slot = c.marcador_input](std::uint32_t seq, Relogio::Instante recebido,
                                         Relogio::Instante injetado) {
        if (slot)
            slot->guardar(MarcadorInput{seq, recebido, injetado});
    };
    d.registrar_input = c.registrar_input;
    // Work for the control loop goes through the outcome queue. The result of try_send is ignored,
    // so a task the queue refuses is not run.
    d.no_laco = [conclusoes =
                     c.conclusoes](std::function<boost::asio::awaitable<void>()> f) mutable {
        (void)conclusoes.try_send(ConclusaoSessao(std::move(f)));
    };
    d.trava = std::move(trava);
    d.ajudante = std::move(ajudante);
    d.criar_saida = std::move(criar_saida);
    // Without a shared rectangle the path starts with no monitor and learns one from
    // monitor_trocado.
    if (c.retangulo_monitor)
        d.monitor = retangulo_injecao(c.retangulo_monitor->ler());
    return d;
}

GanchosHost::GanchosHost(ContextoSessao contexto, CriarSaidaInput criar_saida, RotaInput trava,
                         RotaInput ajudante)
    : caminho_(
          dependencias(contexto, std::move(criar_saida), std::move(trava), std::move(ajudante))) {}

// The whole key sequence is handed over as one batch, so the presses and releases stay together
// and in order.
boost::asio::awaitable<void> GanchosHost::colar() {
    const auto teclas = sequencia_colar();
    std::vector<input_proto::MensagemInput> mensagens(teclas.begin(), teclas.end());
    co_await caminho_.injetar_do_host(std::move(mensagens));
}

boost::asio::awaitable<void> GanchosHost::input(transport::ItemInput item) {
    co_await caminho_.processar_lote_input(std::move(item));
}

boost::asio::awaitable<void> GanchosHost::monitor_trocado(const captura::Retangulo& r) {
    std::optional<input::RetanguloMonitor> monitor = retangulo_injecao(r);
    co_await caminho_.monitor_trocado(std::move(monitor));
}

boost::asio::awaitable<void> GanchosHost::soltar_input() {
    co_await caminho_.soltar_tudo();
}

void GanchosHost::encerrar() {
    caminho_.encerrar();
}

// The sink builder is copied for each session, because the factory may be called many times. The
// hooks made here have empty lock and helper routes.
CriarGanchosSessao fabrica_ganchos_host(CriarSaidaInput criar_saida) {
    return
        [criar_saida = std::move(criar_saida)](ContextoSessao c) -> std::shared_ptr<GanchosSessao> {
            return std::make_shared<GanchosHost>(std::move(c), criar_saida);
        };
}

}  // namespace telvix::app
