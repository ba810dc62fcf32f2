// The capture's public functions: the X11 back end on an X11 session, the desktop's screen
// cast on a Wayland one.
#include "backends.hpp"

#include <telvix/core/sessao_grafica.hpp>

namespace telvix::captura {

namespace {
bool wayland_ativo() {
    return sessao_grafica() == SessaoGrafica::Wayland;
}
}  // namespace

ResultadoCaptura<std::unique_ptr<DuplicacaoDxgi>> abrir_duplicacao(std::uint64_t indice) {
    return wayland_ativo() ? wayland::abrir_duplicacao(indice) : x11::abrir_duplicacao(indice);
}

ResultadoCaptura<std::vector<MonitorCaptura>> listar_monitores() {
    return wayland_ativo() ? wayland::listar_monitores() : x11::listar_monitores();
}

std::optional<std::string> localizar_saida(std::uint64_t indice) {
    return wayland_ativo() ? wayland::localizar_saida(indice) : x11::localizar_saida(indice);
}

ResultadoCaptura<std::unique_ptr<CapturaGdi>> abrir_captura_gdi(
    std::optional<std::uint64_t> monitor) {
    return wayland_ativo() ? wayland::abrir_captura_gdi(monitor) : x11::abrir_captura_gdi(monitor);
}

}  // namespace telvix::captura
