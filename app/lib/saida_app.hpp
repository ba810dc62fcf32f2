#pragma once
// Leaving the program while support sessions are live: every host session ends as "Encerrar"
// ends it, the server gets what they had to tell it, and the capture stops, all before the
// process tears down the libraries these use. Each wait has a limit, so leaving never hangs.
#include <chrono>

namespace telvix::app {

struct EstadoApp;

struct LimitesSaida {
    std::chrono::milliseconds sessoes{10000};  // for the host sessions to end
    std::chrono::milliseconds servidor{2000};  // for the queued messages to reach the server
    std::chrono::milliseconds captura{6000};   // for the capture threads to stop
};

// Blocks the calling thread (not a runtime worker) while the runtime finishes the sessions.
void encerrar_para_sair(EstadoApp& estado, const LimitesSaida& limites = {});

}  // namespace telvix::app
