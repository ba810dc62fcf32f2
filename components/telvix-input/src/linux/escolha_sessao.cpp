// The injection sink and the input lock: XTest and XInput2 on an X11 session, the desktop's
// remote-desktop channel on a Wayland one.
#include "backends.hpp"

#include <telvix/core/sessao_grafica.hpp>

namespace telvix::input {

namespace {
bool wayland_ativo() {
    return sessao_grafica() == SessaoGrafica::Wayland;
}
}  // namespace

Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema(const std::string& nome) {
    return wayland_ativo() ? wayland::criar_saida_sistema() : x11::criar_saida_sistema(nome);
}

std::vector<RetanguloMonitor> listar_monitores(const std::string& nome) {
    return wayland_ativo() ? wayland::listar_monitores() : x11::listar_monitores(nome);
}

std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema(const std::string& nome) {
    return wayland_ativo() ? wayland::criar_bloqueio_sistema() : x11::criar_bloqueio_sistema(nome);
}

}  // namespace telvix::input
