#pragma once
// The system's injection sink: on Linux, XTest on the X display named by DISPLAY; on a Wayland
// session, the desktop's remote-desktop channel (the display name is not used there).
#include <telvix/core/erro.hpp>
#include <telvix/input/injetor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvix::input {

// Opens the display (`nome` empty: the DISPLAY environment variable). Fails when the display
// cannot be opened or lacks the XTest extension.
Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema(const std::string& nome = {});

// The monitors of the display, in desktop coordinates (empty when none can be read).
std::vector<RetanguloMonitor> listar_monitores(const std::string& nome = {});

}  // namespace telvix::input
