#pragma once
// Set-up of the shell: runs once per window process on the UI thread, after the window exists
// and before the event loop. Telemetry first; then an extra agent window takes a window slot
// (or gives up) and starts its end-of-sessions watcher; the main instance starts the
// clipboard monitor, the tray (installed copies), the start-hidden thread, clears the
// end-of-sessions event, checks the update mark, and starts the automatic-update task
// (installed, elevated copies) and the signalling task.
#include "desktop/aplicacao.hpp"
#include "desktop/windows.hpp"

#include <telvix/core/erro.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace telvix::app {

inline constexpr std::string_view TITULO_JANELA_EXTRA = "Telvix — Atendimento";
inline constexpr std::string_view TEXTO_LIMITE_JANELAS =
    "Limite de 3 atendimentos simultâneos atingido.\nEncerre um atendimento para abrir outra "
    "janela.";

// What set-up leaves running that must stop before the process ends.
struct ServicosConfigurados {
    explicit ServicosConfigurados(Aplicacao& app) : encerramento(app) {}
    MonitorEncerramento encerramento;
    // How long a hidden start waits for a tray before it shows the window.
    std::chrono::milliseconds espera_bandeja = ESPERA_MAXIMA_BANDEJA;
};

Resultado<void> configurar_app(Aplicacao& app, ServicosConfigurados& servicos);

// An extra agent window's slot: the first of 1 and 2 that this process could take.
std::optional<unsigned> reservar_vaga_janela_extra();

}  // namespace telvix::app
