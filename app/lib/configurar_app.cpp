/*
 * Brings a window process to its working state by one of two paths, which configurar_app picks
 * from app.atender(). An extra agent window must first win a slot held as a named mutex; without
 * one it tells the user and asks the shell to exit. The main instance runs its steps in order and
 * starts signalling last. A step that returns an error ends set-up there, and the error goes back
 * to the caller.
 */
#include "lib/configurar_app.hpp"

#include "atualizacao_automatica/tarefa_atualizacao_automatica.hpp"
#include "desktop/clipboard.hpp"
#include "elevacao/elevacao.hpp"
#include "lib/comandos_inline.hpp"
#include "lib/configurar_app_servicos.hpp"
#include "lib/estado_desktop.hpp"
#include "lib/inicio.hpp"
#include "telemetry/config_telemetria.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime_compartilhado.hpp>
#include <telvix/plataforma/caixa_mensagem.hpp>
#include <telvix/plataforma/evento_nomeado.hpp>
#include <telvix/plataforma/mutex_nomeado.hpp>
#include <telvix/plataforma/processo.hpp>

#include <thread>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::desktop::windows";
constexpr std::string_view ALVO_ATUALIZACAO = "telvix_app_lib::atualizacao_automatica";

Resultado<void> configurar_janela_extra(Aplicacao& app, ServicosConfigurados& servicos) {
    if (!reservar_vaga_janela_extra()) {
        enviar_telemetria_app("limite_janelas_atingido", nlohmann::json::object());
        // The window must not appear behind the box: the page-load handler leaves a closing
        // application hidden.
        app.estado_desktop().encerrando.store(true, std::memory_order_seq_cst);
        plataforma::mostrar_caixa_mensagem("Telvix", TEXTO_LIMITE_JANELAS,
                                           plataforma::IconeCaixa::Informacao);
        // Leaving for want of a slot is a normal end: exit code 0 here, and success to the caller.
        app.shell().sair(0);
        return {};
    }
    enviar_telemetria_app("janela_atendimento_aberta", nlohmann::json::object());
    // Started before the window is shown, so a failure returns with the window not yet shown by
    // this function.
    if (!servicos.encerramento.iniciar())
        return falha("não foi possível iniciar a thread de encerramento das janelas");
    if (auto j = janela_principal(app)) {
        j->definir_titulo(std::string(TITULO_JANELA_EXTRA));
        j->mostrar();
        j->focar();
    }
    return {};
}

void iniciar_monitor_clipboard(Aplicacao& app) {
    // The pointer is set before the monitor starts, so it is already in place when monitor code
    // runs. A monitor that is not ready only leaves a warning; set-up goes on.
    APP_MONITOR_CLIPBOARD.definir(&app);
    // The monitor lives on the UI thread (the clipboard's own thread here), so it is in place
    // as soon as this returns.
    monitor_clipboard(app);
    if (!MONITOR_CLIPBOARD_PRONTO.load())
        log::warn(ALVO, "clipboard: monitor não ficou pronto a tempo; seguindo assim mesmo");
}

// The ids given here are what tratar_menu_bandeja receives, so both must change together. The
// start-up mark is read once, as the menu is built. Both callbacks hold app by reference, so app
// must outlive the tray.
Resultado<void> criar_bandeja(Aplicacao& app) {
    std::vector<plataforma::ItemMenuBandeja> itens{
        {"abrir", "Abrir Telvix", false, false},
        {"iniciar_windows", "Iniciar com o sistema", true, autostart_ativo_app()},
        {"", "", false, false},
        {"sair", "Sair", false, false},
    };
    return app.shell().criar_bandeja(
        "telvix", "Telvix", std::move(itens),
        [&app](const std::string& id) { tratar_menu_bandeja(app, id); },
        [&app](plataforma::EventoBandeja e) { tratar_clique_bandeja(app, e); });
}

Resultado<void> configurar_instancia_principal(Aplicacao& app, ServicosConfigurados& servicos) {
    iniciar_monitor_clipboard(app);

    auto& desktop = app.estado_desktop();
    const bool instalado = desktop.instalado.load(std::memory_order_relaxed);
    if (instalado) {
        if (auto r = criar_bandeja(app); !r)
            return r;
        // Only installed copies get here, after their tray was created; a portable copy has no
        // tray from this function and ignores the hidden start.
        if (desktop.iniciar_oculto.load(std::memory_order_relaxed) && janela_principal(app)) {
            // At login the tray may come after us: the window stays hidden while it may.
            aguardar_bandeja(app, servicos.espera_bandeja);
            // std::thread throws when the system cannot start a thread; the catch turns that into
            // this function's error result. The thread is detached and holds app by reference, so
            // app must outlive it.
            try {
                std::thread([&app] { ocultar_janela_inicial(app); }).detach();
            } catch (const std::system_error& e) {
                return falha(std::string("não foi possível iniciar a thread de início oculto: ") +
                             e.what());
            }
        }
    }

    // The event is opened, not created: when it does not exist there is nothing to clear, and
    // neither case stops set-up.
    if (auto e = plataforma::EventoNomeado::abrir(EVENTO_ENCERRAR_ATENDIMENTOS))
        (void)e->reiniciar();

    // Runs for portable and unelevated copies too, though only the update task takes its result.
    auto versao_pendente = verificar_marca_atualizacao();
    if (!instalado) {
        log::info(ALVO_ATUALIZACAO, "atualização automática desligada: cópia portátil");
    } else if (processo_elevado(plataforma::id_processo())) {
        runtime_compartilhado().gerar(
            "atualizacao_automatica",
            tarefa_atualizacao_automatica(app, std::move(versao_pendente)));
    } else {
        log::info(ALVO_ATUALIZACAO,
                  "atualização automática desligada: app sem elevação (só o banner)");
    }

    iniciar_laco_agente(app);
    return {};
}

}  // namespace

// Tries 1 and then 2: with 1 taken elsewhere the answer is 2, with both taken it is none.
// TEXTO_LIMITE_JANELAS states the limit in words, so a change in the number of slots must reach
// that text as well.
std::optional<unsigned> reservar_vaga_janela_extra() {
    for (unsigned vaga : {1u, 2u})
        if (plataforma::adquirir_mutex_nomeado(nome_mutex_janela_extra(vaga)))
            return vaga;
    return std::nullopt;
}

Resultado<void> configurar_app(Aplicacao& app, ServicosConfigurados& servicos) {
    // Comes before the branch because the extra-window path sends events straight away. The
    // installed mode is passed as a function, so it is read when telemetry calls it.
    inicializar_telemetria(app.url_servidor(), [] { return ler_modo_instalado().instalado; });
    if (app.atender())
        return configurar_janela_extra(app, servicos);
    return configurar_instancia_principal(app, servicos);
}

}  // namespace telvix::app
