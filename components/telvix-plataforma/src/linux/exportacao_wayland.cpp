#include "exportacao_wayland.hpp"

#include "xdg-foreign-unstable-v1-client-protocol.h"
#include "xdg-foreign-unstable-v2-client-protocol.h"

#include <telvix/core/log.hpp>

#include <QtGui/qpa/qplatformnativeinterface.h>
#include <QGuiApplication>

#include <wayland-client.h>

#include <cstring>

namespace telvix::plataforma::linux_qt {

namespace {
constexpr std::string_view ALVO = "telvix_plataforma::janela";
}

struct ExportacaoWayland::Estado {
    wl_display* display = nullptr;
    wl_event_queue* fila = nullptr;
    wl_registry* registro = nullptr;
    zxdg_exporter_v2* exportador2 = nullptr;
    zxdg_exporter_v1* exportador1 = nullptr;
    // The export in force: its surface and the handle the compositor gave it.
    wl_surface* superficie = nullptr;
    zxdg_exported_v2* exportada2 = nullptr;
    zxdg_exported_v1* exportada1 = nullptr;
    std::string handle;

    void soltar() {
        if (exportada2)
            zxdg_exported_v2_destroy(exportada2);
        if (exportada1)
            zxdg_exported_v1_destroy(exportada1);
        exportada2 = nullptr;
        exportada1 = nullptr;
        superficie = nullptr;
        handle.clear();
        if (display)
            wl_display_flush(display);
    }
};

namespace {

void ao_anunciar(void* dados, wl_registry* r, std::uint32_t nome, const char* interface,
                 std::uint32_t) {
    auto* e = static_cast<ExportacaoWayland::Estado*>(dados);
    if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0 && !e->exportador2)
        e->exportador2 = static_cast<zxdg_exporter_v2*>(
            wl_registry_bind(r, nome, &zxdg_exporter_v2_interface, 1));
    else if (std::strcmp(interface, zxdg_exporter_v1_interface.name) == 0 && !e->exportador1)
        e->exportador1 = static_cast<zxdg_exporter_v1*>(
            wl_registry_bind(r, nome, &zxdg_exporter_v1_interface, 1));
}

void ao_handle(void* dados, const char* handle) {
    *static_cast<std::string*>(dados) = handle ? handle : "";
}

const wl_registry_listener kRegistro{ao_anunciar, [](void*, wl_registry*, std::uint32_t) {}};
const zxdg_exported_v2_listener kExportada2{
    [](void* d, zxdg_exported_v2*, const char* h) { ao_handle(d, h); }};
const zxdg_exported_v1_listener kExportada1{
    [](void* d, zxdg_exported_v1*, const char* h) { ao_handle(d, h); }};

}  // namespace

ExportacaoWayland::ExportacaoWayland() : e_(std::make_unique<Estado>()) {
    auto* nativa = QGuiApplication::platformNativeInterface();
    if (!nativa)
        return;
    e_->display = static_cast<wl_display*>(nativa->nativeResourceForIntegration("wl_display"));
    if (!e_->display)
        return;
    e_->fila = wl_display_create_queue(e_->display);
    auto* envoltorio = static_cast<wl_display*>(wl_proxy_create_wrapper(e_->display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(envoltorio), e_->fila);
    e_->registro = wl_display_get_registry(envoltorio);
    wl_proxy_wrapper_destroy(envoltorio);
    wl_registry_add_listener(e_->registro, &kRegistro, e_.get());
    wl_display_roundtrip_queue(e_->display, e_->fila);
    if (!e_->exportador2 && !e_->exportador1)
        log::warn(ALVO,
                  "o compositor não exporta janelas (xdg-foreign): os diálogos do desktop "
                  "abrem soltos");
}

ExportacaoWayland::~ExportacaoWayland() {
    e_->soltar();
    if (e_->exportador2)
        zxdg_exporter_v2_destroy(e_->exportador2);
    if (e_->exportador1)
        zxdg_exporter_v1_destroy(e_->exportador1);
    if (e_->registro)
        wl_registry_destroy(e_->registro);
    if (e_->fila)
        wl_event_queue_destroy(e_->fila);
    if (e_->display)
        wl_display_flush(e_->display);
}

std::string ExportacaoWayland::identificar(QWindow* janela) {
    if (!janela || !e_->display || (!e_->exportador2 && !e_->exportador1))
        return {};
    auto* nativa = QGuiApplication::platformNativeInterface();
    auto* superficie =
        nativa ? static_cast<wl_surface*>(nativa->nativeResourceForWindow("surface", janela))
               : nullptr;
    if (!superficie)
        return {};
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
        wl_display_roundtrip_queue(e_->display, e_->fila);
        if (e_->handle.empty()) {
            log::warn(ALVO, "o compositor não deu um nome à janela exportada");
            e_->soltar();
            return {};
        }
    }
    return "wayland:" + e_->handle;
}

void ExportacaoWayland::esquecer() {
    e_->soltar();
}

}  // namespace telvix::plataforma::linux_qt
