/*
 * Wraps a session's hooks so that file transfer and clipboard traffic go to their own handlers
 * while the other calls pass through to the inner hooks. servicos_arquivos_reais binds the
 * operations these handlers need to the real application, and envolver_ganchos_arquivos combines
 * them with the session's context to build the two handlers and the wrapper. Passing the services
 * in as functions lets a caller replace them.
 */
#include "host/ganchos_arquivos.hpp"

#include "desktop/clipboard.hpp"
#include "transferencia/destino.hpp"
#include "transferencia/linhas_recepcao.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime_compartilhado.hpp>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::host::ganchos_arquivos";

// Ticks and shutdown reach both the file reception and the inner hooks, while file frames go to
// the reception alone. `interno_` is used without a null check, which envolver_ganchos_arquivos
// makes possible by supplying a default.
class GanchosArquivos final : public GanchosSessao {
  public:
    GanchosArquivos(std::shared_ptr<RecepcaoArquivos> recepcao,
                    std::shared_ptr<ClipboardAgente> clipboard,
                    std::shared_ptr<GanchosSessao> interno)
        : recepcao_(std::move(recepcao)),
          clipboard_(std::move(clipboard)),
          interno_(std::move(interno)) {}

    boost::asio::awaitable<void> input(transport::ItemInput item) override {
        co_await interno_->input(std::move(item));
    }
    boost::asio::awaitable<void> controle(const MensagemControle& mensagem) override {
        // get_if gives null unless the variant holds that type, so at most one branch claims the
        // message. The two claimed types are not passed on to the inner hooks. `clip` and `e`
        // point into `mensagem`, which must therefore stay alive until the awaited call ends.
        if (auto* clip = std::get_if<MensagemControle::Clip>(&mensagem.valor)) {
            co_await clipboard_->tratar_clip(*clip);
        } else if (auto* e = std::get_if<MensagemControle::EscolherDestino>(&mensagem.valor)) {
            co_await recepcao_->escolher_destino(e->id);
        } else {
            co_await interno_->controle(mensagem);
        }
    }
    boost::asio::awaitable<EsperaArquivo> quadro_arquivo(transport::Bytes quadro) override {
        co_return co_await recepcao_->quadro_arquivo(std::move(quadro));
    }
    boost::asio::awaitable<void> responder_admin(bool permitir) override {
        co_await interno_->responder_admin(permitir);
    }
    boost::asio::awaitable<void> liberar_trava() override { co_await interno_->liberar_trava(); }
    boost::asio::awaitable<void> tick(Relogio::Instante agora) override {
        // The inner tick starts only after the reception's has finished, and both get the same
        // instant, so they agree on the time even if the first one takes long.
        co_await recepcao_->tick(agora);
        co_await interno_->tick(agora);
    }
    boost::asio::awaitable<void> monitor_trocado(const captura::Retangulo& r) override {
        co_await interno_->monitor_trocado(r);
    }
    boost::asio::awaitable<void> soltar_input() override { co_await interno_->soltar_input(); }
    // Not a coroutine, so it can be called where nothing can be awaited. The reception is ended
    // before the inner hooks.
    void encerrar() override {
        recepcao_->encerrar();
        interno_->encerrar();
    }

  private:
    std::shared_ptr<RecepcaoArquivos> recepcao_;
    std::shared_ptr<ClipboardAgente> clipboard_;
    std::shared_ptr<GanchosSessao> interno_;
};

}  // namespace

// `colar` is not set here: unless the caller fills it in, envolver_ganchos_arquivos puts a
// substitute in its place that only logs.
ServicosArquivos servicos_arquivos_reais(Aplicacao& app) {
    ServicosArquivos s;
    s.bloqueante = [](std::string nome, std::function<void()> f) {
        runtime_compartilhado().bloqueante(std::move(nome), std::move(f));
    };
    s.iniciar_recepcao = [](std::shared_ptr<AndamentoRecepcao> andamento,
                            std::function<void()> tarefa) {
        return linhas_recepcao().iniciar(std::move(andamento), std::move(tarefa));
    };
    // The clipboard function keeps this raw pointer, so `app` must outlive the returned services
    // and whatever copies them.
    Aplicacao* p = &app;
    s.gravar_clipboard = [p](const std::string& texto) {
        return gravar_texto_clipboard(*p, texto);
    };
    // Looked up on each call rather than stored, so the answer is the one valid at that moment.
    s.destino_atual = [] { return pasta_downloads_padrao(); };
    s.registrar_destino = [](const std::filesystem::path& pasta) {
        registrar_pasta_recebida(pasta);
    };
    s.escolher_pasta_envio = [](plataforma::RetanguloTela r,
                                std::optional<std::filesystem::path> inicial) {
        return escolher_pasta_envio(r, std::move(inicial));
    };
    s.pasta_gravavel = [](const std::filesystem::path& pasta) { return pasta_gravavel(pasta); };
    return s;
}

// The context's members are copied into the handlers' environments, so `ctx` itself need not
// outlive the call.
std::shared_ptr<GanchosSessao> envolver_ganchos_arquivos(const ContextoSessao& ctx,
                                                         ServicosArquivos servicos,
                                                         std::shared_ptr<GanchosSessao> interno) {
    // Replaces a missing inner object with a plain GanchosSessao, so the wrapper can forward to it
    // unconditionally.
    if (!interno)
        interno = std::make_shared<GanchosSessao>();

    AmbienteRecepcaoArquivos r;
    r.relogio = ctx.relogio;
    r.enviar_controle = ctx.enviar_controle;
    r.telemetria = ctx.telemetria;
    r.emitir = ctx.emitir;
    r.conclusoes = ctx.conclusoes;
    // Copied, not moved, because the clipboard environment below needs the same function.
    r.bloqueante = servicos.bloqueante;
    r.iniciar_recepcao = servicos.iniciar_recepcao;
    r.destino_atual = servicos.destino_atual;
    r.registrar_destino = servicos.registrar_destino;
    r.escolher_pasta_envio = servicos.escolher_pasta_envio;
    r.pasta_gravavel = servicos.pasta_gravavel;
    // The lambda shares ownership of the rectangle and reads it when called, so after a monitor
    // switch it gives the new position. A session without a rectangle gives none.
    r.retangulo_monitor =
        [ret = ctx.retangulo_monitor]() -> std::optional<plataforma::RetanguloTela> {
        if (!ret)
            return std::nullopt;
        const auto m = ret->ler();
        return plataforma::RetanguloTela{m.esquerda, m.topo, m.direita, m.base};
    };

    AmbienteClipboardAgente c;
    c.gravar = servicos.gravar_clipboard;
    c.bloqueante = servicos.bloqueante;
    c.telemetria = ctx.telemetria;
    c.conclusoes = ctx.conclusoes;
    // An empty std::function throws when called, so a session without a paste path gets one that
    // logs a warning and completes.
    if (servicos.colar) {
        c.colar = servicos.colar;
    } else {
        c.colar = []() -> boost::asio::awaitable<void> {
            log::warn(ALVO, "falha ao colar no cliente",
                      {log::exibir("erro", "nenhum caminho de input na sessão")});
            // This co_return is what makes the lambda a coroutine, as nothing in it is awaited.
            co_return;
        };
    }
    return std::make_shared<GanchosArquivos>(std::make_shared<RecepcaoArquivos>(std::move(r)),
                                             std::make_shared<ClipboardAgente>(std::move(c)),
                                             std::move(interno));
}

}  // namespace telvix::app
