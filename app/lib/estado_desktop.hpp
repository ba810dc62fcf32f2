#pragma once
// EstadoDesktop: the flags of the main window, atomic, without a lock. `encerrando` only
// goes from false to true (sequentially consistent store by sinalizar_encerrar_atendimentos);
// every other load and store is relaxed.
#include <atomic>

namespace telvix::app {

struct EstadoDesktop {
    std::atomic<bool> instalado{false};       // installed mode detected at start; fixed
    std::atomic<bool> iniciar_oculto{false};  // `--background` on the command line; fixed
    std::atomic<bool> encerrando{false};
    std::atomic<bool> exibir_solicitado{false};
    // A hidden start still waiting for the tray to appear (see aguardar_bandeja).
    std::atomic<bool> aguardando_bandeja{false};

    EstadoDesktop() = default;
    EstadoDesktop(bool instalado_, bool iniciar_oculto_)
        : instalado(instalado_), iniciar_oculto(iniciar_oculto_) {}
};

}  // namespace telvix::app
