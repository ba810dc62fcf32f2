/*
 * Sends queued D-Bus calls as a chain in which each answer triggers the next call. chamar starts
 * the chain with an idle source on the context when none is running, proxima sends the front call,
 * and ao_responder continues after success or error alike. The mutex guards the queue and both
 * flags, and esvaziar waits for the chain to find the queue empty.
 */
#include "chamadas_em_ordem.hpp"

#include <telvix/core/log.hpp>

namespace telvix::captura::wayland {

namespace {

constexpr std::string_view kAlvo = "telvix_captura";
constexpr int kEsperaResposta = 5000;  // ms

}  // namespace

ChamadasEmOrdem::ChamadasEmOrdem(GDBusConnection* conexao, GMainContext* contexto,
                                 std::string destino, std::string caminho, std::string interface)
    : conexao_(conexao),
      contexto_(contexto),
      destino_(std::move(destino)),
      caminho_(std::move(caminho)),
      interface_(std::move(interface)),
      cancelar_(g_cancellable_new()) {}

ChamadasEmOrdem::~ChamadasEmOrdem() {
    abandonar();
    g_object_unref(cancelar_);
}

bool ChamadasEmOrdem::chamar(const char* metodo, GVariant* params, bool substitui) {
    // From here the reference is ours, so each return below must either store it in the queue or
    // release it.
    g_variant_ref_sink(params);
    std::lock_guard g(m_);
    if (abandonada_) {
        g_variant_unref(params);
        return false;
    }
    // Only the last entry may be replaced, so order is kept: after a move and a button press, a
    // new move is queued behind the press. A call already sent has left the queue and is not
    // touched.
    if (substitui && !fila_.empty() && fila_.back().metodo == metodo) {
        g_variant_unref(fila_.back().params);
        fila_.back().params = params;
        return true;
    }
    // Tested after the replacement, so a full queue still takes a newer position.
    if (fila_.size() >= kMaximo) {
        g_variant_unref(params);
        return false;
    }
    fila_.push_back({metodo, params});
    if (!em_voo_) {
        // Set when the source is scheduled, not when the call leaves; otherwise a second chamar in
        // between would start a second chain and two calls could be in flight.
        em_voo_ = true;
        GSource* s = g_idle_source_new();
        g_source_set_callback(s, ao_agendar, this, nullptr);
        g_source_attach(s, contexto_);
        g_source_unref(s);
    }
    return true;
}

bool ChamadasEmOrdem::esvaziar(std::chrono::milliseconds prazo) {
    std::unique_lock g(m_);
    return cv_.wait_for(g, prazo, [this] { return !em_voo_ && fila_.empty(); });
}

void ChamadasEmOrdem::abandonar() {
    std::deque<Chamada> resto;
    {
        std::lock_guard g(m_);
        // Set under the same lock that empties the queue, so no call can slip in afterwards.
        abandonada_ = true;
        resto.swap(fila_);
    }
    g_cancellable_cancel(cancelar_);
    for (auto& c : resto)
        g_variant_unref(c.params);
}

gboolean ChamadasEmOrdem::ao_agendar(gpointer dados) {
    static_cast<ChamadasEmOrdem*>(dados)->proxima();
    return G_SOURCE_REMOVE;
}

void ChamadasEmOrdem::ao_responder(GObject* origem, GAsyncResult* res, gpointer dados) {
    auto* self = static_cast<ChamadasEmOrdem*>(dados);
    GError* e = nullptr;
    if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(origem), res, &e))
        g_variant_unref(r);
    if (e) {
        // Cancellation is the result of abandonar, not a refusal by the desktop, so it is not
        // counted.
        if (!g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // The first refusal, then one in a hundred: a desktop that refuses one refuses many.
            if (self->falhas_++ % 100 == 0)
                log::warn(kAlvo, "o desktop não aceitou um evento de entrada",
                          {log::exibir("erro", e->message ? e->message : ""),
                           log::campo("falhas", self->falhas_)});
        }
        g_error_free(e);
    }
    // Also needed after an error or a cancellation: proxima is where em_voo_ is cleared and
    // waiters are woken.
    self->proxima();
}

void ChamadasEmOrdem::proxima() {
    Chamada c;
    {
        std::lock_guard g(m_);
        if (fila_.empty()) {
            em_voo_ = false;
            cv_.notify_all();
            return;
        }
        c = fila_.front();
        fila_.pop_front();
    }
    g_dbus_connection_call(conexao_, destino_.c_str(), caminho_.c_str(), interface_.c_str(),
                           c.metodo.c_str(), c.params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kEsperaResposta, cancelar_, ao_responder, this);
    // The parameters are no longer floating, so the connection took a reference of its own and
    // ours is released here.
    g_variant_unref(c.params);
}

}  // namespace telvix::captura::wayland
