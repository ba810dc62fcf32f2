#pragma once
// The process's one window ("main") and what happens around it: showing it on request,
// keeping it hidden after a hidden start, hiding it to the tray in an installed copy, the tray
// handlers, closing every extra agent window when the main instance ends, and the window
// slots of extra agent windows.
#include "desktop/aplicacao.hpp"

#include <telvix/plataforma/shell.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

inline constexpr std::string_view ROTULO_JANELA_PRINCIPAL = "main";
inline constexpr std::string_view EVENTO_ENCERRAR_ATENDIMENTOS =
    "Local\\telvix-encerrar-atendimentos";
inline constexpr std::string_view PREFIXO_MUTEX_JANELA_EXTRA = "Local\\telvix-atender-";
// Between two raises of the window for waiting requests.
inline constexpr std::chrono::seconds INTERVALO_MINIMO_DESTAQUE{5};
// How long a hidden start waits for a tray to appear, and how often it looks.
inline constexpr std::chrono::milliseconds ESPERA_MAXIMA_BANDEJA{30'000};
inline constexpr std::chrono::milliseconds INTERVALO_PROCURA_BANDEJA{250};

// The window labelled "main", or null when there is none (any thread).
std::shared_ptr<plataforma::Janela> janela_principal(Aplicacao& app);

// Shows, restores and focuses the window; whether it is visible afterwards.
bool mostrar_janela(plataforma::Janela& janela);

// Shows the main window with the focus, and asks for attention (any thread).
void abrir_janela(Aplicacao& app);

// Tray actions: shows the main window ("menu", "clique", "duplo_clique") and reports
// "bandeja_abrir".
void abrir_janela_com_origem(Aplicacao& app, std::string_view origem);

// With true: shows the main window and keeps it above the others while a request waits,
// without taking the keyboard focus from what the person is typing; repeated calls raise it
// and ask for attention at most once every INTERVALO_MINIMO_DESTAQUE. With false: only leaves
// the topmost band. Any thread.
void janela_sempre_no_topo(Aplicacao& app, bool ativar);

// Whether the main window exists and is visible (any thread; waits for the UI thread).
bool janela_principal_visivel(Aplicacao& app);

// Marks the application as closing and sets the end-of-sessions event, so that every extra
// agent window closes.
void sinalizar_encerrar_atendimentos(Aplicacao& app);

// Whether extra-window slot n (1 or 2) is taken.
bool janela_extra_em_uso(unsigned slot);
std::string nome_mutex_janela_extra(unsigned slot);

// Shell handlers (UI thread).
void ao_carregar_pagina(Aplicacao& app, const std::string& janela, plataforma::EstadoCarga estado);
void ao_evento_janela(Aplicacao& app, bool atender, plataforma::PedidoFechar& pedido);
void tratar_menu_bandeja(Aplicacao& app, const std::string& item);
void tratar_clique_bandeja(Aplicacao& app, plataforma::EventoBandeja evento);

// Body of the start-hidden thread: after 500 ms hides the main window (on the UI thread)
// unless a show was asked for meanwhile.
void ocultar_janela_inicial(Aplicacao& app);

// UI thread, at a hidden start of an installed copy. At login the panel's tray often comes a
// few seconds after the program: while none is there the window stays hidden and the tray is
// looked for every INTERVALO_PROCURA_BANDEJA, on the UI thread and without blocking it. When
// a tray comes the window stays hidden; when none came within `limite`, the window is shown
// (unless the application is closing or a show was already asked for), since nothing else
// could bring it up.
void aguardar_bandeja(Aplicacao& app, std::chrono::milliseconds limite = ESPERA_MAXIMA_BANDEJA);

// Watcher of an extra agent window: waits for the end-of-sessions event and then closes the
// window (which ends the process). Runs on a thread of its own until the event is set or
// parar() is called.
class MonitorEncerramento {
  public:
    explicit MonitorEncerramento(Aplicacao& app);
    ~MonitorEncerramento();
    MonitorEncerramento(const MonitorEncerramento&) = delete;
    MonitorEncerramento& operator=(const MonitorEncerramento&) = delete;
    // False when the thread could not be started.
    bool iniciar();
    void parar();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
// Failure texts of the destination-folder dialog: "resultado: {}" and "caminho: {}", where {}
// is the error's message followed by its code as "(0x%08X)", or the code alone.
std::string linha_resultado(std::uint32_t codigo, std::optional<std::string_view> mensagem);
std::string linha_caminho(std::uint32_t codigo, std::optional<std::string_view> mensagem);

}  // namespace telvix::app
