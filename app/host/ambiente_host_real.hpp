#pragma once
// The host session's services as the running program provides them: the shared runtime, the
// display's monitors and pointer, the shared capture pipeline, the WebRTC transport, the
// page's events, telemetry and the stored network ceiling.
#include "desktop/aplicacao.hpp"
#include "host/sessao_host.hpp"

#include <memory>

namespace telvix::app {

std::shared_ptr<AmbienteHost> ambiente_host_real(Aplicacao& app);

}  // namespace telvix::app
