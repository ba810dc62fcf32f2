/*
 * Plays the desktop's side of the portal conversation over D-Bus and logs what it is asked. The
 * constructor starts the bus, registers the objects, claims the portal's name and then leaves a
 * detached thread running the main loop. Calls reach ao_chamar on that thread, which notes each
 * one through anotar and answers it; the requests are answered by responder in the portal's two
 * steps, a path and then a signal. Tests run on other threads and read the log through chamadas
 * and esperar, so the log and the list of sessions are shared under m_.
 */
#pragma once
// A desktop portal on a private session bus, for the tests of what the program asks of it: it
// grants every request at once (no dialog), sharing one monitor (stream node 40, 1280x720 at
// 0,0) with keyboard and pointer, and keeps every call it gets, in order. It has no media
// server: the stream cannot be opened. The bus stays up for the rest of the process and becomes
// the process's session bus (DBUS_SESSION_BUS_ADDRESS), so start it before anything reaches
// the session bus.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvix::teste {

class PortalFalso {
  public:
    static PortalFalso& iniciar() {
        // Never deleted, because the detached thread goes on using its members until the process
        // ends.
        static auto* p = new PortalFalso();  // the bus outlives every session of the process
        return *p;
    }

    // The calls so far, one line each: the method and its arguments after the session
    // ("Start janela=x11:1c00007", "NotifyPointerAxisDiscrete 0 10", "Close").
    std::vector<std::string> chamadas() {
        std::lock_guard g(m_);
        return chamadas_;
    }
    // Call this before the step under test, or esperar may be satisfied by an older line.
    void esquecer_chamadas() {
        std::lock_guard g(m_);
        chamadas_.clear();
    }
    // Waits up to `espera` for a call whose line starts with `inicio`.
    bool esperar(const std::string& inicio, std::chrono::milliseconds espera) {
        std::unique_lock g(m_);
        // Looks through the whole log, so a call that came before the wait counts too. The match
        // is by prefix: "NotifyPointerAxis" is also satisfied by "NotifyPointerAxisDiscrete 0 10".
        return cv_.wait_for(g, espera, [&] {
            for (const auto& c : chamadas_)
                if (c.rfind(inicio, 0) == 0)
                    return true;
            return false;
        });
    }
    // The desktop ends every open session (as its "Stop sharing" does).
    void encerrar_sessoes() {
        std::vector<std::string> sessoes;
        {
            std::lock_guard g(m_);
            // Taken out under the lock and signalled without it, so the loop's thread can go on
            // noting calls. A second call finds the list empty and does not signal the same
            // sessions again.
            sessoes.swap(sessoes_);
        }
        for (const auto& s : sessoes)
            g_dbus_connection_emit_signal(c_, nullptr, s.c_str(), "org.freedesktop.portal.Session",
                                          "Closed", g_variant_new("(a{sv})", nullptr), nullptr);
        // On return the signals have been written to the bus; the client may not have handled them
        // yet.
        g_dbus_connection_flush_sync(c_, nullptr, nullptr);
    }

  private:
    // The order of the interfaces matters: the constructor registers the first two on the desktop
    // object, and CreateSession registers the third on each session. GDBus checks a call's
    // arguments against these signatures before ao_chamar sees them, so a method must be described
    // here to be handled there.
    static constexpr const char* kXml =
        "<node>"
        "<interface name='org.freedesktop.portal.RemoteDesktop'>"
        "<method name='CreateSession'><arg type='a{sv}' direction='in'/>"
        "<arg type='o' direction='out'/></method>"
        "<method name='SelectDevices'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='Start'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='NotifyPointerMotionAbsolute'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='d' direction='in'/><arg type='d' direction='in'/></method>"
        "<method name='NotifyPointerButton'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='in'/></method>"
        "<method name='NotifyPointerAxis'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='d' direction='in'/>"
        "<arg type='d' direction='in'/></method>"
        "<method name='NotifyPointerAxisDiscrete'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='i' direction='in'/></method>"
        "<method name='NotifyKeyboardKeycode'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='in'/></method>"
        "<property name='version' type='u' access='read'/>"
        "</interface>"
        "<interface name='org.freedesktop.portal.ScreenCast'>"
        "<method name='SelectSources'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
        "<method name='OpenPipeWireRemote'><arg type='o' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='h' direction='out'/></method>"
        "<property name='version' type='u' access='read'/>"
        "</interface>"
        "<interface name='org.freedesktop.portal.Session'>"
        "<method name='Close'/>"
        "</interface>"
        "</node>";

    PortalFalso() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS
        ctx_ = g_main_context_new();
        laco_ = g_main_loop_new(ctx_, FALSE);
        // GDBus delivers an object's calls to the context that is the thread's default when the
        // object is registered. With ctx_ pushed here they wait for the loop's thread instead of
        // running on the test's.
        g_main_context_push_thread_default(ctx_);
        const auto flags =
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        // A connection of its own rather than the process's shared one, so the fake and the
        // program under test are two separate peers on the bus.
        c_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_), flags,
                                                    nullptr, nullptr, nullptr);
        no_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable{ao_chamar, ao_ler, nullptr, {}};
        // Both interfaces live on one object path, as in the real portal.
        for (int i = 0; i < 2; ++i)
            g_dbus_connection_register_object(c_, "/org/freedesktop/portal/desktop",
                                              no_->interfaces[i], &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(ctx_);
        // The name is claimed after the objects are registered, so a client that finds the name
        // finds them as well. Calls that arrive before the thread starts stay queued in ctx_.
        GVariant* r = g_dbus_connection_call_sync(
            c_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r)
            g_variant_unref(r);
        linha_ = std::thread([this] {
            // Needed for the session objects: CreateSession registers them from this thread, and
            // their calls must come to ctx_ too.
            g_main_context_push_thread_default(ctx_);
            g_main_loop_run(laco_);
        });
        linha_.detach();
    }

    // The one property described is the version, so its name is not looked at: ScreenCast reads as
    // 4 and RemoteDesktop as 1.
    static GVariant* ao_ler(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                            const gchar*, GError**, gpointer) {
        const std::string i = interface;
        return g_variant_new_uint32(i == "org.freedesktop.portal.ScreenCast" ? 4 : 1);
    }

    // The request's path, as the portal makes it from the caller's name and token.
    static std::string caminho(const char* tipo, const gchar* remetente, GVariant* opcoes,
                               const char* chave) {
        // Skips the colon of the unique name and turns its dots into underscores: sender ":1.42"
        // with token "abc" gives ".../request/1_42/abc". The client works out the same path to
        // listen for the answer before it calls.
        std::string nome = remetente + 1;
        for (char& c : nome)
            if (c == '.')
                c = '_';
        // Stays as it is when the options have no such key. A token that is found is borrowed from
        // opcoes, so it is copied into the result before the caller releases them.
        const gchar* token = "t";
        g_variant_lookup(opcoes, chave, "&s", &token);
        return std::string("/org/freedesktop/portal/desktop/") + tipo + "/" + nome + "/" + token;
    }

    // Sends the reply with the path first and the signal second, over one connection, so they
    // arrive in that order. Code 0 in the signal means granted. resultados is a fresh floating
    // value, which the signal's tuple takes over.
    void responder(GDBusMethodInvocation* inv, const std::string& pedido, GVariant* resultados) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", pedido.c_str()));
        g_dbus_connection_emit_signal(c_, nullptr, pedido.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(u@a{sv})", 0u, resultados),
                                      nullptr);
    }

    void anotar(std::string linha) {
        std::lock_guard g(m_);
        chamadas_.push_back(std::move(linha));
        cv_.notify_all();
    }

    // Handles the calls of the desktop object and of the sessions alike; the method name alone
    // tells them apart.
    static void ao_chamar(GDBusConnection*, const gchar* remetente, const gchar* objeto,
                          const gchar*, const gchar* metodo, GVariant* p,
                          GDBusMethodInvocation* inv, gpointer dados) {
        auto* eu = static_cast<PortalFalso*>(dados);
        const std::string m = metodo;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        if (m == "Close") {
            // The path of the object called says which session was closed.
            eu->anotar("Close " + std::string(objeto));
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else if (m == "CreateSession") {
            GVariant* op = g_variant_get_child_value(p, 0);
            const auto sessao = caminho("session", remetente, op, "session_handle_token");
            // No property reader, since the session interface describes no property.
            static const GDBusInterfaceVTable vtable{ao_chamar, nullptr, nullptr, {}};
            // Registered before the answer goes out, so the client can call Close as soon as it
            // knows the path.
            g_dbus_connection_register_object(eu->c_, sessao.c_str(), eu->no_->interfaces[2],
                                              &vtable, eu, nullptr, nullptr);
            {
                std::lock_guard g(eu->m_);
                eu->sessoes_.push_back(sessao);
            }
            eu->anotar("CreateSession");
            g_variant_builder_add(&b, "{sv}", "session_handle",
                                  g_variant_new_string(sessao.c_str()));
            eu->responder(inv, caminho("request", remetente, op, "handle_token"),
                          g_variant_builder_end(&b));
            g_variant_unref(op);
        } else if (m == "SelectDevices" || m == "SelectSources" || m == "Start") {
            // Start has the parent window between the session and the options, which puts its
            // options one place further on.
            GVariant* op = g_variant_get_child_value(p, m == "Start" ? 2 : 1);
            if (m == "Start") {
                const gchar* pai = nullptr;
                g_variant_get_child(p, 1, "&s", &pai);
                eu->anotar("Start janela=" + std::string(pai));
                GVariantBuilder fluxos;
                g_variant_builder_init(&fluxos, G_VARIANT_TYPE("a(ua{sv})"));
                GVariantBuilder props;
                g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&props, "{sv}", "position", g_variant_new("(ii)", 0, 0));
                g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", 1280, 720));
                // Adding the inner builder also ends it, so props needs no end call of its own.
                g_variant_builder_add(&fluxos, "(ua{sv})", 40u, &props);
                // A set of bits: keyboard (1) plus pointer (2).
                g_variant_builder_add(&b, "{sv}", "devices", g_variant_new_uint32(3));
                g_variant_builder_add(&b, "{sv}", "streams", g_variant_builder_end(&fluxos));
            } else {
                eu->anotar(m);
            }
            eu->responder(inv, caminho("request", remetente, op, "handle_token"),
                          g_variant_builder_end(&b));
            g_variant_unref(op);
        } else if (m == "OpenPipeWireRemote") {
            // This branch returns early and has to clear the builder itself.
            g_variant_builder_clear(&b);
            eu->anotar(m);
            // This method has no request object, so the refusal is an error reply and not a
            // Response signal.
            g_dbus_method_invocation_return_dbus_error(
                inv, "org.freedesktop.DBus.Error.NotSupported", "sem servidor de mídia");
            return;
        } else {
            // Input: the arguments after the session and its options.
            std::string linha = m;
            for (gsize i = 2; i < g_variant_n_children(p); ++i) {
                GVariant* a = g_variant_get_child_value(p, i);
                // Printed without type names: an unsigned 0 is "0" and a double 640 is "640.0".
                // Expected lines in tests must be written that way.
                gchar* t = g_variant_print(a, FALSE);
                linha += std::string(" ") + t;
                g_free(t);
                g_variant_unref(a);
            }
            // Noted before the answer, so a client that has its reply can already find the line in
            // the log.
            eu->anotar(linha);
            g_dbus_method_invocation_return_value(inv, nullptr);
        }
        // Frees the builder for the branches that did not use it. Where it was ended it is already
        // empty, and clearing it again does nothing.
        g_variant_builder_clear(&b);
    }

    GTestDBus* bus_ = nullptr;
    GMainContext* ctx_ = nullptr;
    GMainLoop* laco_ = nullptr;
    GDBusConnection* c_ = nullptr;
    GDBusNodeInfo* no_ = nullptr;
    std::thread linha_;
    // Guards chamadas_ and sessoes_, which the loop's thread fills and the tests' threads read or
    // empty.
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> chamadas_;
    std::vector<std::string> sessoes_;
};

}  // namespace telvix::teste
