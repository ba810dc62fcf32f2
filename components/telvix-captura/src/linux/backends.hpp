#pragma once
// The two back ends of the capture component. The public functions (escolha_sessao.cpp) pick
// one by the kind of the running session.
#include <telvix/captura/captura_gdi.hpp>
#include <telvix/captura/cursor.hpp>
#include <telvix/captura/desktop_remoto.hpp>
#include <telvix/captura/duplicacao.hpp>
#include <telvix/captura/monitor.hpp>

namespace telvix::captura {

namespace x11 {
ResultadoCaptura<std::unique_ptr<DuplicacaoDxgi>> abrir_duplicacao(std::uint64_t indice);
ResultadoCaptura<std::vector<MonitorCaptura>> listar_monitores();
std::optional<std::string> localizar_saida(std::uint64_t indice);
ResultadoCaptura<std::unique_ptr<CapturaGdi>> abrir_captura_gdi(
    std::optional<std::uint64_t> monitor);
}  // namespace x11

namespace wayland {
ResultadoCaptura<std::unique_ptr<DuplicacaoDxgi>> abrir_duplicacao(std::uint64_t indice);
ResultadoCaptura<std::vector<MonitorCaptura>> listar_monitores();
std::optional<std::string> localizar_saida(std::uint64_t indice);
ResultadoCaptura<std::unique_ptr<CapturaGdi>> abrir_captura_gdi(
    std::optional<std::uint64_t> monitor);
// The pointer as last seen in the desktop's pictures.
std::optional<PontoCursor> ler_cursor();
class FluxoPipewire;
// The capture of `monitor` (the `indice`-th of `desktop`) from its stream, already open.
std::unique_ptr<DuplicacaoDxgi> duplicacao_do_fluxo(std::shared_ptr<DesktopRemoto> desktop,
                                                    const FluxoMonitor& monitor,
                                                    std::uint64_t indice,
                                                    std::unique_ptr<FluxoPipewire> fluxo);
}  // namespace wayland

}  // namespace telvix::captura
