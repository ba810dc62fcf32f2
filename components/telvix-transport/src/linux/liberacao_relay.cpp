#include "liberacao_relay.hpp"

#include "gst_ptr.hpp"

#include <telvix/core/log.hpp>

#include <gst/webrtc/ice.h>
#include <nice/agent.h>

#include <string_view>

namespace telvix::transport::gst {

namespace {

constexpr std::string_view ALVO = "telvix_transport::session";

struct Espera {
    bool feito = false;
    bool esgotado = false;
};

// The ICE agent behind webrtcbin's ICE object; none when another implementation is in use.
Objeto<GObject> agente_ice(GstElement* webrtc) {
    GstWebRTCICE* ice_bruto = nullptr;
    g_object_get(webrtc, "ice-agent", &ice_bruto, nullptr);
    Objeto<GstWebRTCICE> ice(ice_bruto);
    if (!ice || !g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent"))
        return {};
    GObject* agente = nullptr;
    g_object_get(ice.get(), "agent", &agente, nullptr);
    Objeto<GObject> r(agente);
    if (r && !NICE_IS_AGENT(r.get()))
        return {};
    return r;
}

}  // namespace

void liberar_relays(GstElement* webrtc, std::chrono::milliseconds prazo) {
    auto agente = agente_ice(webrtc);
    if (!agente)
        return;
    // The agent answers on a context of this thread's own, iterated here until it is done or
    // the time is up: its completion is only ever dispatched by this loop, so `espera` is
    // never touched after the return.
    GMainContext* contexto = g_main_context_new();
    Espera espera;
    g_main_context_push_thread_default(contexto);
    nice_agent_close_async(
        NICE_AGENT(agente.get()),
        +[](GObject*, GAsyncResult*, gpointer dados) { static_cast<Espera*>(dados)->feito = true; },
        &espera);
    g_main_context_pop_thread_default(contexto);
    GSource* limite = g_timeout_source_new(static_cast<guint>(prazo.count()));
    g_source_set_callback(
        limite,
        +[](gpointer dados) -> gboolean {
            static_cast<Espera*>(dados)->esgotado = true;
            return G_SOURCE_REMOVE;
        },
        &espera, nullptr);
    g_source_attach(limite, contexto);
    while (!espera.feito && !espera.esgotado)
        g_main_context_iteration(contexto, TRUE);
    g_source_destroy(limite);
    g_source_unref(limite);
    g_main_context_unref(contexto);
    if (!espera.feito)
        log::warn(ALVO, "o relay TURN não confirmou a liberação das alocações no prazo",
                  {log::campo("ms", prazo.count())});
}

}  // namespace telvix::transport::gst
