#include "host/aviso_controle_remoto.hpp"

#include "host/controle_mensagens.hpp"
#include "lib/eventos.hpp"

#include <telvix/core/log.hpp>

// g++ 12 takes the coroutine frames' own operator delete for a mismatched one once it inlines
// them (a false positive of -Wmismatched-new-delete with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace telvix::app {

namespace {
constexpr std::string_view kAlvo = "telvix_app_lib::host";
}  // namespace

AvisoControleRemoto::AvisoControleRemoto(
    LerControleRemoto ler, EnviarControle enviar,
    std::function<void(std::string_view, const nlohmann::json&)> emitir)
    : ler_(std::move(ler)), enviar_(std::move(enviar)), emitir_(std::move(emitir)) {}

std::optional<bool> AvisoControleRemoto::ler() const {
    return ler_ ? ler_() : std::nullopt;
}

void AvisoControleRemoto::no_inicio() {
    visto_ = ler();
    if (visto_ == false) {
        log::info(kAlvo, "o desktop compartilha só a tela: o atendente não controla");
        if (emitir_)
            emitir_(evento::CONTROLE_REMOTO, nlohmann::json{{"permitido", false}});
    }
}

boost::asio::awaitable<void> AvisoControleRemoto::no_pronto() {
    if (visto_ == false && enviar_)
        (void)co_await enviar_(mensagem_controle_remoto(false));
}

boost::asio::awaitable<void> AvisoControleRemoto::no_tick(bool pronto) {
    const auto agora = ler();
    // A desktop whose session ended tells nothing new here: the capture's end does.
    if (!agora || agora == visto_)
        co_return;
    visto_ = agora;
    log::info(kAlvo, *agora ? "o desktop passou a aceitar o controle do atendente"
                            : "o desktop deixou de aceitar o controle do atendente");
    if (emitir_)
        emitir_(evento::CONTROLE_REMOTO, nlohmann::json{{"permitido", *agora}});
    if (pronto && enviar_)
        (void)co_await enviar_(mensagem_controle_remoto(*agora));
}

}  // namespace telvix::app
