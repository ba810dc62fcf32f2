/*
 * Decides when the main window is shown, hidden, minimised or allowed to close, and tells the
 * extra agent windows when to end. Flags in estado_desktop carry the state between handlers:
 * exibir_solicitado records a request to show the window, aguardando_bandeja a hidden start still
 * looking for a tray, and encerrando an application that is closing. Requests set their flag
 * before they touch the window, so a page load or timer that runs later acts on it. Between
 * processes the link is a named event: sinalizar_encerrar_atendimentos sets it, and
 * MonitorEncerramento waits for it on a thread of its own.
 */
#include "desktop/windows.hpp"

#include "lib/configurar_app_servicos.hpp"
#include "lib/estado_desktop.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/plataforma/evento_nomeado.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::desktop::windows";

// Monotonic time of the last raise for a waiting request; process-wide.
std::atomic<std::int64_t> g_ultimo_destaque_ms{INT64_MIN / 2};

// A steady clock, so changing the system time neither delays nor hastens the next raise.
std::int64_t agora_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Hiding is only allowed where the person can bring the window back: a tray icon (UI thread).
bool pode_ocultar(Aplicacao& app) {
    return app.shell().bandeja_disponivel();
}

// Whether the window is to stay hidden after a hidden start: the tray is there, or may still
// come (UI thread).
bool inicio_oculto(Aplicacao& app) {
    // Turns false once the search has ended without a tray, which is what lets later page loads
    // show the window.
    const auto& d = app.estado_desktop();
    return d.iniciar_oculto.load(std::memory_order_relaxed) &&
           (d.aguardando_bandeja.load(std::memory_order_relaxed) || pode_ocultar(app));
}

// Queues one look and, from inside its timer, the next, so the UI thread is free in between. The
// captured resta is what remains after that look: a limit of 600 ms gives looks after 250, 250 and
// 100 ms, and a limit of zero gives a single look. The callback holds a reference to app, which
// must outlive a pending timer.
void procurar_bandeja(Aplicacao& app, std::chrono::milliseconds resta) {
    const auto intervalo = std::min(resta, INTERVALO_PROCURA_BANDEJA);
    app.shell().na_ui_apos(intervalo, [&app, resta = resta - intervalo] {
        auto& d = app.estado_desktop();
        // Asked before the remaining time is checked, so a tray that appears just before the last
        // look still counts.
        if (pode_ocultar(app)) {
            d.aguardando_bandeja.store(false, std::memory_order_relaxed);
            return;  // the window stays where the tray can bring it back
        }
        if (resta.count() > 0) {
            procurar_bandeja(app, resta);
            return;
        }
        // Cleared before the window is looked up: if there is none yet, the page load that comes
        // later no longer sees a hidden start and shows it.
        d.aguardando_bandeja.store(false, std::memory_order_relaxed);
        log::info(ALVO, "nenhuma bandeja apareceu; a janela é mostrada");
        // A requested show was already carried out by its caller or is left to the page load;
        // repeating it here would take the focus a second time.
        if (d.encerrando.load(std::memory_order_seq_cst) ||
            d.exibir_solicitado.load(std::memory_order_relaxed))
            return;
        if (auto j = janela_principal(app)) {
            j->mostrar();
            j->desminimizar();
            j->focar();
        }
    });
}

std::string linha_erro(std::string_view prefixo, std::uint32_t codigo,
                       std::optional<std::string_view> mensagem) {
    // "0x", eight digits and the terminator take 11 bytes, and a 32-bit code cannot give more
    // digits.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", codigo);
    std::string s(prefixo);
    if (mensagem)
        s += std::string(*mensagem) + " (" + hex + ")";
    else
        s += hex;
    return s;
}

}  // namespace

std::shared_ptr<plataforma::Janela> janela_principal(Aplicacao& app) {
    // A handle whose window does not exist becomes null here, so callers need a single check.
    auto j = app.shell().janela(ROTULO_JANELA_PRINCIPAL);
    if (!j->existe())
        return nullptr;
    return j;
}

bool mostrar_janela(plataforma::Janela& janela) {
    janela.mostrar();
    janela.desminimizar();
    janela.focar();
    // The answer may be empty; that counts as not visible.
    auto v = janela.visivel();
    return v && *v;
}

void abrir_janela(Aplicacao& app) {
    // Set before the lookup: if the window does not exist yet, the end of the page load finds the
    // flag and shows it even after a hidden start.
    app.estado_desktop().exibir_solicitado.store(true, std::memory_order_relaxed);
    auto j = janela_principal(app);
    if (!j)
        return;
    mostrar_janela(*j);
    j->pedir_atencao();
}

void abrir_janela_com_origem(Aplicacao& app, std::string_view origem) {
    app.estado_desktop().exibir_solicitado.store(true, std::memory_order_relaxed);
    auto j = janela_principal(app);
    const bool encontrada = j != nullptr;
    // A missing window counts as not visible, so the warning below covers both cases and the
    // "encontrada" field tells them apart.
    const bool visivel = j ? mostrar_janela(*j) : false;
    enviar_telemetria_app("bandeja_abrir", {{"origem", std::string(origem)},
                                            {"janela_encontrada", encontrada},
                                            {"janela_visivel", visivel}});
    if (!visivel)
        log::warn(ALVO, "pedido para abrir a janela não a deixou visível",
                  {log::campo("origem", origem), log::campo("encontrada", encontrada)});
}

void janela_sempre_no_topo(Aplicacao& app, bool ativar) {
    // Leaves before exibir_solicitado is set, so the end of a request does not override a hidden
    // start.
    if (!ativar) {
        if (auto j = janela_principal(app))
            j->sempre_no_topo(false);
        return;
    }
    app.estado_desktop().exibir_solicitado.store(true, std::memory_order_relaxed);
    auto j = janela_principal(app);
    if (!j)
        return;
    // Visible and on top, but the keyboard focus stays where the person is typing.
    j->mostrar();
    j->desminimizar();
    j->sempre_no_topo(true);
    const auto agora = agora_ms();
    auto ultimo = g_ultimo_destaque_ms.load();
    const auto intervalo =
        std::chrono::duration_cast<std::chrono::milliseconds>(INTERVALO_MINIMO_DESTAQUE).count();
    // With an interval of 5000 ms, calls at 0, 3000 and 5000 ms raise the window at the first and
    // third. If two threads read the same ultimo, the exchange lets one through and the other
    // skips the raise. The starting value INT64_MIN / 2 lets the first call pass, and its halving
    // keeps the subtraction from overflowing.
    if (agora - ultimo >= intervalo &&
        g_ultimo_destaque_ms.compare_exchange_strong(ultimo, agora)) {
        j->elevar();
        j->pedir_atencao();
    }
}

bool janela_principal_visivel(Aplicacao& app) {
    auto j = janela_principal(app);
    if (!j)
        return false;
    auto v = j->visivel();
    return v && *v;
}

void sinalizar_encerrar_atendimentos(Aplicacao& app) {
    // Stored before the event is set, so this process already stops hiding on close and showing on
    // load when the other windows begin to end. It stands even if the event cannot be opened.
    app.estado_desktop().encerrando.store(true, std::memory_order_seq_cst);
    auto e = plataforma::EventoNomeado::abrir(EVENTO_ENCERRAR_ATENDIMENTOS);
    if (e)
        (void)e->sinalizar();
}

// Slot 1 gives "Local\telvix-atender-1".
std::string nome_mutex_janela_extra(unsigned slot) {
    return std::string(PREFIXO_MUTEX_JANELA_EXTRA) + std::to_string(slot);
}

bool janela_extra_em_uso(unsigned slot) {
    return plataforma::mutex_nomeado_em_uso(nome_mutex_janela_extra(slot));
}

void ao_carregar_pagina(Aplicacao& app, const std::string& janela, plataforma::EstadoCarga estado) {
    // A closing application (an extra window without a slot, for example) stays hidden.
    if (app.estado_desktop().encerrando.load(std::memory_order_seq_cst))
        return;
    auto j = app.shell().janela(janela);
    const bool solicitado = app.estado_desktop().exibir_solicitado.load(std::memory_order_relaxed);
    const bool oculto = inicio_oculto(app);
    if (estado == plataforma::EstadoCarga::Concluida) {
        // A request wins over a hidden start. Hiding is repeated here after Iniciada, so a window
        // that became visible during the load is put back.
        if (solicitado || !oculto) {
            j->mostrar();
            j->desminimizar();
            j->focar();
        } else {
            j->ocultar();
        }
    } else if (oculto && !solicitado) {
        j->ocultar();
    }
}

void ao_evento_janela(Aplicacao& app, bool atender, plataforma::PedidoFechar& pedido) {
    if (atender) {
        enviar_telemetria_app("janela_atendimento_encerrada", nlohmann::json::object());
        return;
    }
    auto& d = app.estado_desktop();
    // Once the application is closing, the request must pass: preventing it would leave the window
    // hidden and the process running.
    if (!d.instalado.load(std::memory_order_relaxed) ||
        d.encerrando.load(std::memory_order_seq_cst))
        return;
    pedido.impedir = true;
    // Left set, it would make the next page load bring back the window that is being hidden.
    d.exibir_solicitado.store(false, std::memory_order_relaxed);
    auto j = app.shell().janela(pedido.janela);
    // Without a tray the window could not be found again: it is minimised instead.
    if (pode_ocultar(app))
        j->ocultar();
    else
        j->minimizar();
}

void tratar_menu_bandeja(Aplicacao& app, const std::string& item) {
    if (item == "sair") {
        // Marks the application as closing before the exit, so a close request raised on the way
        // out is not turned into a hide.
        sinalizar_encerrar_atendimentos(app);
        app.shell().sair(0);
    } else if (item == "iniciar_windows") {
        // Toggles the current state. The tray mark follows the state the call returns, not the one
        // asked for, and stays as it was on failure.
        auto r = definir_autostart_app(!autostart_ativo_app());
        if (r)
            app.shell().marcar_item_bandeja("iniciar_windows", *r);
        else
            log::error(ALVO, "falha ao alterar autostart",
                       {log::exibir("erro", r.error().texto())});
    } else if (item == "abrir") {
        abrir_janela_com_origem(app, "menu");
    }
}

void tratar_clique_bandeja(Aplicacao& app, plataforma::EventoBandeja evento) {
    using T = plataforma::EventoBandeja::Tipo;
    if (evento.tipo == T::Clique)
        abrir_janela_com_origem(app, "clique");
    else if (evento.tipo == T::DuploClique)
        abrir_janela_com_origem(app, "duplo_clique");
}

void ocultar_janela_inicial(Aplicacao& app) {
    // Blocks the calling thread, so this must not run on the UI thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The tray is asked about on the UI thread only.
    app.shell().na_ui([&app] {
        // Both conditions are read after the wait, so a show requested within the 500 ms keeps the
        // window open.
        if (!app.estado_desktop().exibir_solicitado.load(std::memory_order_relaxed) &&
            inicio_oculto(app))
            app.shell().janela(ROTULO_JANELA_PRINCIPAL)->ocultar();
    });
}

void aguardar_bandeja(Aplicacao& app, std::chrono::milliseconds limite) {
    if (pode_ocultar(app))
        return;
    // Set before the first look is queued, so a page load in the first 250 ms still keeps the
    // window hidden.
    app.estado_desktop().aguardando_bandeja.store(true, std::memory_order_relaxed);
    procurar_bandeja(app, limite);
}

// The watcher thread uses a raw pointer to this object, which therefore has to live until parar()
// has joined it; the destructor calls parar() before impl_ is released.
struct MonitorEncerramento::Impl {
    Aplicacao& app;
    std::optional<plataforma::EventoNomeado> evento;
    std::thread thread;
};

MonitorEncerramento::MonitorEncerramento(Aplicacao& app)
    : impl_(std::make_unique<Impl>(Impl{app, std::nullopt, {}})) {}

MonitorEncerramento::~MonitorEncerramento() {
    parar();
}

bool MonitorEncerramento::iniciar() {
    auto e = plataforma::EventoNomeado::abrir(EVENTO_ENCERRAR_ATENDIMENTOS);
    if (!e) {
        log::warn(ALVO, "não foi possível monitorar o encerramento das janelas");
        return true;  // the watcher ends at once; the window goes on
    }
    // Stored before the thread starts, because the thread waits on it and parar() cancels it from
    // outside.
    impl_->evento.emplace(std::move(*e));
    try {
        impl_->thread = iniciar_thread("encerrar-atendimentos", [impl = impl_.get()] {
            auto r = impl->evento->esperar();
            if (!r) {
                log::warn(ALVO, "não foi possível monitorar o encerramento das janelas",
                          {log::exibir("erro", r.error().texto())});
                return;
            }
            if (!*r)
                return;  // stopped
            // Closing the window takes the usual close path; without a window the process is ended
            // directly.
            if (auto j = janela_principal(impl->app))
                j->fechar();
            else
                impl->app.shell().sair(0);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void MonitorEncerramento::parar() {
    if (!impl_)
        return;
    // Has to come before the join, since the thread may sit in esperar() with nothing else to wake
    // it. A second call finds no thread to join, so stopping by hand and then destroying the
    // object is fine.
    if (impl_->evento)
        impl_->evento->cancelar();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::string linha_resultado(std::uint32_t codigo, std::optional<std::string_view> mensagem) {
    return linha_erro("resultado: ", codigo, mensagem);
}

std::string linha_caminho(std::uint32_t codigo, std::optional<std::string_view> mensagem) {
    return linha_erro("caminho: ", codigo, mensagem);
}

}  // namespace telvix::app
