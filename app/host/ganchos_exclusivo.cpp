/*
 * Puts exclusive control in front of a session's other hooks and assembles the whole chain of a
 * live session. GanchosExclusivo gives the lock, pulse and administrator messages to controle_ and
 * forwards other control messages, input and file frames to interno_; ticks, monitor changes,
 * input release and the end reach both. The controller's input routes are needed to build the
 * inner hooks, so the object is made first and linked to them before use. A helper start is
 * awaited outside the control loop, and its outcome returns through the session's outcome queue.
 */
#include "host/ganchos_exclusivo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace {

// Must be owned by a shared_ptr: iniciar_ajudante takes weak_from_this, and with an empty weak
// pointer the helper's outcome would be dropped without reaching the controller.
class GanchosExclusivo final : public GanchosSessao,
                               public std::enable_shared_from_this<GanchosExclusivo> {
  public:
    GanchosExclusivo(const ContextoSessao& ctx, ServicosExclusivo servicos)
        : ctx_(ctx), servicos_(std::move(servicos)), controle_(portas()) {}

    // Has to run before any other hook, since those use interno_ without a null check. A null
    // argument becomes a plain GanchosSessao, whose defaults drop what they get.
    void ligar_interno(std::shared_ptr<GanchosSessao> interno) {
        interno_ = interno ? std::move(interno) : std::make_shared<GanchosSessao>();
    }
    RotaInput rota_trava() { return controle_.rota_trava(); }
    RotaInput rota_ajudante() { return controle_.rota_ajudante(); }

    boost::asio::awaitable<void> input(transport::ItemInput item) override {
        co_await interno_->input(std::move(item));
    }
    // The monitor is reported before the message is looked at, so a first "exclusivo" already
    // finds the controller knowing where to act. Forwarded messages trigger that report too.
    boost::asio::awaitable<void> controle(const MensagemControle& mensagem) override {
        co_await monitor_inicial();
        if (auto* e = std::get_if<MensagemControle::Exclusivo>(&mensagem.valor)) {
            // The controller takes the message as JSON, so the parsed form is turned back into it,
            // for example {"t":"exclusivo","on":true}.
            const nlohmann::json m{{"t", "exclusivo"}, {"on", e->on}};
            co_await controle_.tratar_exclusivo(m);
        } else if (std::holds_alternative<MensagemControle::Pulso>(mensagem.valor)) {
            co_await controle_.tratar_pulso();
        } else if (std::holds_alternative<MensagemControle::SolicitarAdmin>(mensagem.valor)) {
            co_await controle_.tratar_solicitar_admin();
        } else {
            co_await interno_->controle(mensagem);
        }
    }
    boost::asio::awaitable<EsperaArquivo> quadro_arquivo(transport::Bytes quadro) override {
        co_return co_await interno_->quadro_arquivo(std::move(quadro));
    }
    // The rectangle is read afresh for the answer, because the first report may be older than the
    // last monitor switch.
    boost::asio::awaitable<void> responder_admin(bool permitir) override {
        co_await monitor_inicial();
        co_await controle_.tratar_responder_admin(permitir, monitor_atual());
    }
    boost::asio::awaitable<void> liberar_trava() override {
        co_await controle_.tratar_liberar_trava();
    }
    boost::asio::awaitable<void> tick(Relogio::Instante agora) override {
        co_await interno_->tick(agora);
        co_await controle_.vigiar_trava();
    }
    boost::asio::awaitable<void> monitor_trocado(const captura::Retangulo& r) override {
        co_await interno_->monitor_trocado(r);
        // Set before the await, so that a later control message does not send the initial report
        // again over this newer rectangle.
        monitor_informado_ = true;
        std::optional<input::RetanguloMonitor> monitor = retangulo_injecao(r);
        co_await controle_.monitor_trocado(std::move(monitor));
    }
    // Both sides are told, because keys may be held by the lock or helper as well as by the
    // session's own injector.
    boost::asio::awaitable<void> soltar_input() override {
        co_await controle_.soltar_input();
        co_await interno_->soltar_input();
    }
    void encerrar() override {
        controle_.encerrar();
        interno_->encerrar();
    }

    // One helper start's outcome, on the control loop.
    boost::asio::awaitable<void> resultado_elevacao(bool ok) {
        co_await controle_.tratar_resultado_elevacao(ok);
    }

  private:
    // Empty when the session shares no rectangle; otherwise the value at this moment, not a stored
    // copy.
    std::optional<input::RetanguloMonitor> monitor_atual() const {
        if (!ctx_.retangulo_monitor)
            return std::nullopt;
        return retangulo_injecao(ctx_.retangulo_monitor->ler());
    }
    // The controller learns the captured monitor before it first needs it.
    boost::asio::awaitable<void> monitor_inicial() {
        if (monitor_informado_)
            co_return;
        // Marked as done even when no monitor is known: the controller then gets an empty value
        // once, and later news comes only through monitor_trocado.
        monitor_informado_ = true;
        auto monitor = monitor_atual();
        co_await controle_.monitor_trocado(std::move(monitor));
    }

    // Returns the sender for input records at once, while the start's outcome is awaited in a
    // detached coroutine, so the control loop is not held up. Without the service the sender is
    // empty and no wait is started. The coroutine gets only a weak pointer, so a slow start does
    // not keep a finished session's hooks alive.
    Remetente<RegistroAjudante> iniciar_ajudante(input::RetanguloMonitor r) {
        if (!servicos_.iniciar_ajudante)
            return {};
        // The outcome comes back through the session's outcome queue, so it is handled on the
        // control loop in turn with everything else.
        auto [tx, rx] = criar_fila<bool>(1);
        auto link = servicos_.iniciar_ajudante(texto_uuid(ctx_.session_id), r, std::move(tx));
        std::weak_ptr<GanchosExclusivo> eu = weak_from_this();
        boost::asio::co_spawn(servicos_.executor,
                              esperar_resultado(std::move(rx), ctx_.conclusoes, std::move(eu)),
                              boost::asio::detached);
        return link;
    }
    // Static and with parameters taken by value, so the coroutine frame owns all it needs and
    // stays valid if the hooks are destroyed during the wait.
    static boost::asio::awaitable<void> esperar_resultado(Receptor<bool> rx,
                                                          Remetente<ConclusaoSessao> conclusoes,
                                                          std::weak_ptr<GanchosExclusivo> eu) {
        auto lido = co_await rx.recv();
        const bool ok = lido.value_or(false);  // a link that ended without a word failed
        // The captures live in the function object and not in the coroutine it returns, so whoever
        // runs it must keep the function until the coroutine ends. If the hooks are gone by then,
        // it does nothing.
        ConclusaoSessao c = [eu, ok]() -> boost::asio::awaitable<void> {
            if (auto g = eu.lock())
                co_await g->resultado_elevacao(ok);
        };
        (void)conclusoes.try_send(std::move(c));
    }

    // Runs while controle_ is being constructed, so it may read ctx_ and servicos_ but must not
    // touch controle_ or interno_.
    PortasControleExclusivo portas() {
        PortasControleExclusivo p;
        p.enviar = ctx_.enviar_controle;
        p.emitir = [emitir = ctx_.emitir](std::string_view evento) {
            if (emitir)
                emitir(evento, nullptr);
        };
        p.telemetria = ctx_.telemetria;
        p.iniciar_trava = servicos_.iniciar_trava;
        // The controller's own result sender is not passed on: iniciar_ajudante makes a one-slot
        // queue, and the outcome arrives through resultado_elevacao.
        p.iniciar_ajudante = [this](input::RetanguloMonitor r, Remetente<bool>) {
            return iniciar_ajudante(r);
        };
        p.janela_no_topo = servicos_.janela_no_topo;
        p.marcar_pedido_admin = [this] {
            if (servicos_.marcar_pedido_admin)
                servicos_.marcar_pedido_admin(ctx_.session_id);
        };
        p.desktop_entrada_acessivel = servicos_.desktop_entrada_acessivel;
        p.sessao_grafica_perdida = servicos_.sessao_grafica_perdida;
        p.relogio = ctx_.relogio;
        return p;
    }

    // ctx_ and servicos_ must stay declared before controle_, because portas() reads both to
    // initialize it.
    ContextoSessao ctx_;
    ServicosExclusivo servicos_;
    ControleExclusivo controle_;
    bool monitor_informado_ = false;
    // Declared last: its input routes point into controle_, so it goes first.
    std::shared_ptr<GanchosSessao> interno_;
};

}  // namespace

// An empty criar_interno yields null, which ligar_interno replaces with the default hooks.
std::shared_ptr<GanchosSessao> envolver_ganchos_exclusivo(
    const ContextoSessao& contexto, ServicosExclusivo servicos,
    const CriarGanchosComRotas& criar_interno) {
    auto g = std::make_shared<GanchosExclusivo>(contexto, std::move(servicos));
    g->ligar_interno(criar_interno ? criar_interno(g->rota_trava(), g->rota_ajudante()) : nullptr);
    return g;
}

// Builds from the inside out: the input path, exclusive control around it, files and clipboard
// outermost. The builder lambda runs once, inside the envolver_ganchos_exclusivo call, so its
// captures by reference are still valid and criar_saida can be moved out of it.
std::shared_ptr<GanchosSessao> montar_ganchos_sessao(const ContextoSessao& contexto,
                                                     CriarSaidaInput criar_saida,
                                                     ServicosExclusivo exclusivo,
                                                     ServicosArquivos arquivos) {
    std::weak_ptr<GanchosHost> host;
    auto interno = envolver_ganchos_exclusivo(
        contexto, std::move(exclusivo),
        [&](RotaInput trava, RotaInput ajudante) -> std::shared_ptr<GanchosSessao> {
            auto h = std::make_shared<GanchosHost>(contexto, std::move(criar_saida),
                                                   std::move(trava), std::move(ajudante));
            host = h;
            return h;
        });
    // Replaces any paste service the caller supplied. It must come after the chain is built, since
    // the lambda copies `host` as it is now; copied earlier, the weak pointer would be empty and
    // pasting would do nothing.
    arquivos.colar = [host]() -> boost::asio::awaitable<void> {
        if (auto h = host.lock())
            co_await h->colar();
    };
    return envolver_ganchos_arquivos(contexto, std::move(arquivos), std::move(interno));
}

}  // namespace telvix::app
