#include "desktop/clipboard.hpp"

#include "lib/configurar_app_servicos.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/clipboard.hpp>

#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <memory>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::desktop::windows";

// A clipboard call on the UI thread: directly there, otherwise handed over and awaited. The
// wait is bounded so a stalled UI thread cannot hold a caller (a session's task) forever.
template <class T, class F>
std::optional<T> na_ui(Aplicacao& app, F f) {
    auto& shell = app.shell();
    if (shell.na_thread_ui())
        return f();
    auto p = std::make_shared<std::promise<T>>();
    auto fut = p->get_future();
    shell.na_ui([p, f] { p->set_value(f()); });
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return std::nullopt;
    return fut.get();
}

std::unique_ptr<plataforma::MonitorClipboard>& monitor_ativo() {
    // Owned by the UI thread for the rest of the run.
    static std::unique_ptr<plataforma::MonitorClipboard> m;
    return m;
}

}  // namespace

ResumoTexto resumo_texto_clipboard(std::string_view texto) {
    ResumoTexto r{};
    unsigned int n = 0;
    EVP_Digest(texto.data(), texto.size(), r.data(), &n, EVP_sha256(), nullptr);
    return r;
}

std::optional<std::string> ler_texto_clipboard(Aplicacao& app) {
    auto r = na_ui<std::optional<std::string>>(
        app, [] { return plataforma::ler_texto_clipboard_ui(LIMITE_LEITURA_CLIPBOARD); });
    return r ? *r : std::nullopt;
}

bool gravar_texto_clipboard(Aplicacao& app, std::string_view texto) {
    using plataforma::GravacaoClipboard;
    std::string copia(texto);
    auto r = na_ui<GravacaoClipboard>(app, [copia] {
        const auto g = plataforma::gravar_texto_clipboard_ui(copia);
        // Recorded on the UI thread before it handles any later change, so that another
        // program setting the same text right after this write is known as its echo.
        if (g == GravacaoClipboard::Gravada)
            ULTIMO_TEXTO_GRAVADO.executar([&](auto& v) { v = resumo_texto_clipboard(copia); });
        return g;
    });
    if (r == GravacaoClipboard::Gravada)
        return true;
    if (r == GravacaoClipboard::Ocupada)
        log::warn(ALVO, "clipboard: OpenClipboard falhou após " +
                            std::to_string(plataforma::TENTATIVAS_CLIPBOARD) + " tentativas");
    else
        log::warn(ALVO, "clipboard: não foi possível gravar o texto");
    return false;
}

void janela_monitor_clipboard(bool propria, const std::optional<std::string>& texto) {
    if (propria)
        return;  // this program's own last write
    if (!texto || texto->empty())
        return;
    const auto resumo = resumo_texto_clipboard(*texto);
    const auto ultimo = ULTIMO_TEXTO_GRAVADO.com([](auto& v) { return v; });
    const auto tamanho = static_cast<std::int64_t>(texto->size());
    if (ultimo && *ultimo && **ultimo == resumo) {
        enviar_telemetria_app("clipboard_eco_suprimido",
                              {{"motivo", "conteudo"}, {"tamanho", tamanho}});
        return;
    }
    enviar_telemetria_app("clipboard_local_mudou", {{"tamanho", tamanho}});
    if (auto app = APP_MONITOR_CLIPBOARD.obter())
        emitir_evento_texto(**app, evento::CLIPBOARD_LOCAL, *texto);
}

void monitor_clipboard(Aplicacao&) {
    auto m = plataforma::monitorar_clipboard([](bool propria) {
        if (propria)
            return;
        janela_monitor_clipboard(false,
                                 plataforma::ler_texto_clipboard_ui(LIMITE_LEITURA_CLIPBOARD));
    });
    if (!m) {
        log::error(ALVO, "clipboard: CreateWindowExW falhou; espelhamento desativado");
        return;
    }
    monitor_ativo() = std::move(m);
    MONITOR_CLIPBOARD_PRONTO.store(true);
}

}  // namespace telvix::app
