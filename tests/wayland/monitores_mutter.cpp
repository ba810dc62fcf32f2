/*
 * Rearranges mutter's monitors over the session D-Bus. configurar_monitores first reads the
 * current state through ler_estado, which supplies the serial, the connectors and the current
 * modes that the request has to quote back. When a scale other than 1 is wanted and the layout is
 * not logical, it changes a desktop setting and reads the state again until the layout follows.
 * Only then does it send the new arrangement, built from the last state read.
 */
#include "monitores_mutter.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace telvix::teste {

namespace {

constexpr const char* kNome = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kCaminho = "/org/gnome/Mutter/DisplayConfig";

struct Monitor {
    // modo stays empty when no mode of the monitor is marked as current.
    std::string conector, modo;
};
struct Estado {
    std::uint32_t serial = 0;
    std::vector<Monitor> monitores;
    std::uint32_t layout = 0;  // 1 logical, 2 physical
};

// Monitors are appended to `e`, so the caller passes an empty Estado. False means that mutter did
// not answer the call.
bool ler_estado(GDBusConnection* c, Estado& e) {
    GVariant* v =
        g_dbus_connection_call_sync(c, kNome, kCaminho, kNome, "GetCurrentState", nullptr, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!v)
        return false;
    GVariant* monitores = nullptr;
    GVariant* props = nullptr;
    g_variant_get(v, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &e.serial,
                  &monitores, nullptr, &props);
    GVariantIter it;
    g_variant_iter_init(&it, monitores);
    // The & in the format strings lends pointers into the variant's own data, so the names are
    // copied into std::string before the variants are released. The children taken with @ are
    // references of our own and need an unref.
    const gchar* conector = nullptr;
    GVariant* modos = nullptr;
    while (g_variant_iter_next(&it, "((&ssss)@a(siiddada{sv})a{sv})", &conector, nullptr, nullptr,
                               nullptr, &modos, nullptr)) {
        Monitor m{conector, {}};
        GVariantIter im;
        g_variant_iter_init(&im, modos);
        const gchar* id = nullptr;
        GVariant* mprops = nullptr;
        while (g_variant_iter_next(&im, "(&siiddad@a{sv})", &id, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, &mprops)) {
            gboolean atual = FALSE;
            if (g_variant_lookup(mprops, "is-current", "b", &atual) && atual)
                m.modo = id;
            g_variant_unref(mprops);
        }
        g_variant_unref(modos);
        e.monitores.push_back(std::move(m));
    }
    // Without this property layout stays 0, which the caller treats as not logical.
    g_variant_lookup(props, "layout-mode", "u", &e.layout);
    g_variant_unref(monitores);
    g_variant_unref(props);
    g_variant_unref(v);
    return true;
}

}  // namespace

bool configurar_monitores(const std::vector<MonitorMutter>& monitores) {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!c)
        return false;
    bool escalado = false;
    for (const auto& m : monitores)
        escalado = escalado || m.escala != 1.0;
    Estado e;
    bool ok = ler_estado(c, e);
    if (ok && escalado && e.layout != 1) {
        ok = std::system(
                 "gsettings set org.gnome.mutter experimental-features "
                 "\"['scale-monitor-framebuffer']\"") == 0;
        // The new setting does not show in the state at once, so it is polled every 100 ms for up
        // to 10 seconds.
        const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok && e.layout != 1 && std::chrono::steady_clock::now() < prazo) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Emptied before each reading, or the monitors would pile up and the size check below
            // would count them twice.
            e = {};
            ok = ler_estado(c, e);
        }
        ok = ok && e.layout == 1;
    }
    // Guards the indexing of e.monitores below. With three monitors present and two requested, the
    // third is simply left out of the arrangement.
    if (ok && e.monitores.size() < monitores.size())
        ok = false;
    if (ok) {
        GVariantBuilder logicos;
        g_variant_builder_init(&logicos, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
        for (std::size_t i = 0; i < monitores.size(); ++i) {
            const auto& m = monitores[i];
            GVariantBuilder fisicos;
            g_variant_builder_init(&fisicos, G_VARIANT_TYPE("a(ssa{sv})"));
            g_variant_builder_add(&fisicos, "(ss@a{sv})", e.monitores[i].conector.c_str(),
                                  e.monitores[i].modo.c_str(),
                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
            // Adding fisicos through the a(...) part of the format also ends that builder, so each
            // pass starts a new one. Only the first monitor gets the primary flag.
            g_variant_builder_add(&logicos, "(iiduba(ssa{sv}))", m.x, m.y, m.escala, m.rotacao,
                                  i == 0 ? TRUE : FALSE, &fisicos);
        }
        GError* erro = nullptr;
        // The serial ties the request to the state it was built from; mutter refuses one that is
        // out of date.
        GVariant* r = g_dbus_connection_call_sync(
            c, kNome, kCaminho, kNome, "ApplyMonitorsConfig",
            g_variant_new("(uua(iiduba(ssa{sv}))@a{sv})", e.serial, 1u, &logicos,
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &erro);
        if (r)
            g_variant_unref(r);
        if (erro) {
            std::fprintf(stderr, "monitores: o mutter recusou a configuração: %s\n", erro->message);
            g_error_free(erro);
            ok = false;
        }
    }
    g_object_unref(c);
    return ok;
}

}  // namespace telvix::teste
