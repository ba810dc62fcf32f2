/*
 * Exports a window's surface through xdg-foreign and returns the name under which other programs
 * can refer to it. The exporters are bound while the event queue is constructed, version 2 being
 * preferred over version 1 when both are offered. One export is kept at a time and reused until
 * another surface is asked for or it is forgotten; the compositor's handle arrives in a listener
 * during a round trip.
 */
#include "exportacao_wayland.hpp"

#include "fila_wayland.hpp"

#include "xdg-foreign-unstable-v1-client-protocol.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"

#include <telvix/core/log.hpp>

#include <cstring>

namespace telvix::plataforma::linux_qt {

namespace {
constexpr std::string_view ALVO = "telvix_plataforma::janela";
}

struct ExportacaoWayland::Estado {
    // Bound while the queue is made: declared before it.
    zxdg_exporter_v2* exportador2 = nullptr;
    // Set by the callback inside the constructor of fila; if declared after it, their null
    // initialisers would run later and wipe the bound objects.
    zxdg_exporter_v1* exportador1 = nullptr;
    FilaWayland fila{[this](wl_registry* r, std::uint32_t nome, const char* interface) {
        if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0 && !exportador2)
            exportador2 = static_cast<zxdg_exporter_v2*>(
                wl_registry_bind(r, nome, &zxdg_exporter_v2_interface, 1));
        else if (std::strcmp(interface, zxdg_exporter_v1_interface.name) == 0 && !exportador1)
            exportador1 = static_cast<zxdg_exporter_v1*>(
                wl_registry_bind(r, nome, &zxdg_exporter_v1_interface, 1));
    }};
    // The export in force: its surface and the handle the compositor gave it.
    wl_surface* superficie = nullptr;
    zxdg_exported_v2* exportada2 = nullptr;
    zxdg_exported_v1* exportada1 = nullptr;
    std::string handle;

    // Ends the current export, if there is one, and clears the handle so that identificar exports
    // again. The flush sends the destroy requests now rather than with some later one.
    void soltar() {
        if (exportada2)
            zxdg_exported_v2_destroy(exportada2);
        if (exportada1)
            zxdg_exported_v1_destroy(exportada1);
        exportada2 = nullptr;
        exportada1 = nullptr;
        superficie = nullptr;
        handle.clear();
        fila.enviar();
    }
};

namespace {

// dados is the handle string inside Estado, which lives on the heap and outlasts the exported
// object.
void ao_handle(void* dados, const char* handle) {
    *static_cast<std::string*>(dados) = handle ? handle : "";
}

const zxdg_exported_v2_listener kExportada2{
    [](void* d, zxdg_exported_v2*, const char* h) { ao_handle(d, h); }};
const zxdg_exported_v1_listener kExportada1{
    [](void* d, zxdg_exported_v1*, const char* h) { ao_handle(d, h); }};

}  // namespace

ExportacaoWayland::ExportacaoWayland() : e_(std::make_unique<Estado>()) {
    if (e_->fila.display() && !e_->exportador2 && !e_->exportador1)
        log::warn(ALVO,
                  "o compositor não exporta janelas (xdg-foreign): os diálogos do desktop "
                  "abrem soltos");
}

ExportacaoWayland::~ExportacaoWayland() {
    // The exports and exporters go first, while the queue they belong to still exists; it is
    // destroyed afterwards with Estado.
    e_->soltar();
    if (e_->exportador2)
        zxdg_exporter_v2_destroy(e_->exportador2);
    if (e_->exportador1)
        zxdg_exporter_v1_destroy(e_->exportador1);
}

std::string ExportacaoWayland::identificar(QWindow* janela) {
    if (!e_->exportador2 && !e_->exportador1)
        return {};
    auto* superficie = superficie_de(janela);
    if (!superficie)
        return {};
    // A window hidden and shown again may have a new surface, and a handle names only the surface
    // it was made for.
    if (superficie != e_->superficie || e_->handle.empty()) {
        e_->soltar();
        e_->superficie = superficie;
        if (e_->exportador2) {
            e_->exportada2 = zxdg_exporter_v2_export_toplevel(e_->exportador2, superficie);
            zxdg_exported_v2_add_listener(e_->exportada2, &kExportada2, &e_->handle);
        } else {
            e_->exportada1 = zxdg_exporter_v1_export(e_->exportador1, superficie);
            zxdg_exported_v1_add_listener(e_->exportada1, &kExportada1, &e_->handle);
        }
        // The handle event is dispatched within this call, so the string is filled in when it
        // returns; an empty one means no name came, and the export is dropped so that the next
        // call tries again.
        e_->fila.ida_e_volta();
        if (e_->handle.empty()) {
            log::warn(ALVO, "o compositor não deu um nome à janela exportada");
            e_->soltar();
            return {};
        }
    }
    return "wayland:" + e_->handle;
}

// The exporters stay bound, so a later identificar can export again.
void ExportacaoWayland::esquecer() {
    e_->soltar();
}

}  // namespace telvix::plataforma::linux_qt
