/*
 * Lists the X11 monitors and describes the output at an index, opening a connection and walking
 * the monitors afresh on each call, so an index follows the order of that walk.
 */
#include <telvix/captura/monitor.hpp>

#include "backends.hpp"
#include "conexao_x.hpp"

namespace telvix::captura {

namespace x11 {

ResultadoCaptura<std::vector<MonitorCaptura>> listar_monitores() {
    auto c = x11::conectar();
    if (!c)
        return std::unexpected(c.error());
    std::vector<MonitorCaptura> lista;
    for (auto& m : x11::percorrer_monitores(c->get()))
        lista.push_back(std::move(m.info));
    return lista;
}

std::optional<std::string> localizar_saida(std::uint64_t indice) {
    auto c = x11::conectar();
    if (!c)
        return std::nullopt;
    const auto monitores = x11::percorrer_monitores(c->get());
    if (indice >= monitores.size())
        return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c->get());
    // The vendor text is not null-terminated, so its length must be passed along.
    std::string fornecedor(xcb_setup_vendor(setup),
                           static_cast<std::size_t>(xcb_setup_vendor_length(setup)));
    return fornecedor + " (tela " + std::to_string(monitores[indice].info.adaptador) + ")";
}

}  // namespace x11

}  // namespace telvix::captura
