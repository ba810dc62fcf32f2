/*
 * Keeps the record of which window holds the keyboard and runs a thread that can end that hold by
 * itself. The UI thread takes the hold and stamps ultimo_pulso_; the watch compares that stamp
 * with prazo_ and reads screen saver events on a private X connection. m_ makes each change of the
 * hold and of protetor_ one step, while the atomics let both threads look without the lock. After
 * the watch has let go, or the saver has turned off, reavaliar_ is called with m_ free.
 */
#include "vigia_teclado.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <xcb/screensaver.h>

#include <poll.h>

#include <cstdlib>
#include <exception>
#include <memory>

namespace telvix::plataforma::linux_qt {

namespace {

constexpr std::string_view ALVO = "telvix_plataforma::teclado";

// How often the watch looks at the time when the display says nothing.
constexpr int kOlharMs = 100;

struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using PtrC = std::unique_ptr<T, LiberarC>;

struct FecharConexao {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

std::chrono::steady_clock::rep agora() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Cycle means the saver is on and has just moved to another picture, so it counts as on.
bool ligado(std::uint8_t estado) {
    return estado == XCB_SCREENSAVER_STATE_ON || estado == XCB_SCREENSAVER_STATE_CYCLE;
}

}  // namespace

VigiaTeclado::VigiaTeclado(MeioRetencao& meio, xcb_connection_t* x11,
                           std::chrono::milliseconds prazo, std::function<void()> reavaliar)
    : meio_(meio), x11_(x11), prazo_(prazo), reavaliar_(std::move(reavaliar)) {
    // Set before the thread starts, so silence is counted from now and not from the clock's zero.
    ultimo_pulso_ = agora();
    thread_ = std::jthread([this](std::stop_token parar) {
        try {
            vigiar(parar);
        } catch (const std::exception& e) {
            registrar_panico("vigia do teclado", e.what());
        } catch (...) {
            registrar_panico("vigia do teclado", "");
        }
    });
}

VigiaTeclado::~VigiaTeclado() {
    // Assigning an empty jthread requests the stop and joins; the loop notices at its next turn,
    // normally within about 100 ms.
    thread_ = {};  // stops and joins the watch first
    soltar();
}

bool VigiaTeclado::tomar(JanelaTeclado janela) {
    // Stamped before the lock is taken, so a watch waiting for m_ finds a fresh pulse and leaves
    // the new grab alone.
    pulso();
    std::lock_guard g(m_);
    // protetor_ is tested under the lock its events change it under, so no grab can slip in behind
    // a saver that has just turned on.
    if (janela == 0 || protetor_.load())
        return false;
    const bool ok = meio_.tomar(janela);
    preso_ = ok ? janela : 0;
    return ok;
}

void VigiaTeclado::soltar() {
    std::lock_guard g(m_);
    soltar_travado(nullptr);
}

// The caller must already hold m_, which is not recursive. A motivo marks a release forced by the
// watch and is logged as a warning; null is an ordinary one.
void VigiaTeclado::soltar_travado(const char* motivo) {
    if (preso_.load() == 0)
        return;
    meio_.soltar();
    preso_ = 0;
    if (motivo)
        log::warn(ALVO, "teclado devolvido", {log::campo("motivo", std::string_view(motivo))});
    else
        log::debug(ALVO, "teclado devolvido");
}

void VigiaTeclado::pulso() {
    ultimo_pulso_ = agora();
}

void VigiaTeclado::ler_protetor(xcb_connection_t* c, std::uint8_t primeiro_evento) {
    while (auto ev = PtrC<xcb_generic_event_t>(xcb_poll_for_event(c))) {
        // The server assigns extension event numbers at run time, so the type is compared with the
        // extension's first number plus the notify offset.
        if ((ev->response_type & 0x7f) != primeiro_evento + XCB_SCREENSAVER_NOTIFY)
            continue;
        const auto& n = *reinterpret_cast<const xcb_screensaver_notify_event_t*>(ev.get());
        const bool agora_ligado = ligado(n.state);
        bool avisar = false;
        {
            std::lock_guard g(m_);
            // A repeated state, such as Cycle after On, changes nothing and is dropped.
            if (agora_ligado == protetor_.load())
                continue;
            protetor_ = agora_ligado;
            if (agora_ligado) {
                log::info(ALVO, "protetor de tela ligado: o teclado fica livre para ele");
                soltar_travado("protetor de tela");
            } else {
                log::info(ALVO, "protetor de tela desligado");
                avisar = true;
            }
        }
        // Called outside the lock, so a callback that needs m_ cannot deadlock on it.
        if (avisar && reavaliar_)
            reavaliar_();
    }
}

void VigiaTeclado::vigiar(std::stop_token parar) {
    std::unique_ptr<xcb_connection_t, FecharConexao> c;
    if (x11_)
        c.reset(xcb_connect(nullptr, nullptr));
    std::uint8_t primeiro_evento = 0;
    bool com_protetor = false;
    if (c && xcb_connection_has_error(c.get()) == 0) {
        const auto* ext = xcb_get_extension_data(c.get(), &xcb_screensaver_id);
        if (ext && ext->present) {
            primeiro_evento = ext->first_event;
            const xcb_window_t raiz = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
            // Events are selected before the state is queried, so a change between the two still
            // arrives as an event.
            xcb_screensaver_select_input(c.get(), raiz, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
            auto info = PtrC<xcb_screensaver_query_info_reply_t>(xcb_screensaver_query_info_reply(
                c.get(), xcb_screensaver_query_info(c.get(), raiz), nullptr));
            if (info)
                protetor_ = ligado(info->state);
            com_protetor = true;
        }
    }
    if (x11_ && !com_protetor)
        log::warn(ALVO, "sem aviso do protetor de tela; o teclado só é devolvido pelo foco");

    while (!parar.stop_requested()) {
        if (com_protetor) {
            // The timeout bounds the wait so that the stop request and the silence are still
            // checked. The result is not needed: ler_protetor runs either way, as xcb may already
            // have queued events.
            pollfd p{xcb_get_file_descriptor(c.get()), POLLIN, 0};
            ::poll(&p, 1, kOlharMs);
            // A broken connection ends the saver watch only; later turns sleep instead and still
            // measure the silence.
            if (xcb_connection_has_error(c.get()) != 0) {
                com_protetor = false;
                continue;
            }
            ler_protetor(c.get(), primeiro_evento);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kOlharMs));
        }
        // With a prazo_ of 500 ms, a pulse 400 ms old goes round again and one 620 ms old goes on
        // to the release.
        const auto calado = std::chrono::steady_clock::duration(agora() - ultimo_pulso_.load());
        if (preso_.load() == 0 || calado < prazo_)
            continue;
        {
            std::lock_guard g(m_);
            // Looked at again under the lock: a grab just taken came with a sign of life.
            if (std::chrono::steady_clock::duration(agora() - ultimo_pulso_.load()) < prazo_)
                continue;
            soltar_travado("a interface parou de responder");
        }
        // The release has zeroed preso_, so this is not repeated each turn while the UI stays
        // silent.
        if (reavaliar_)
            reavaliar_();
    }
}

}  // namespace telvix::plataforma::linux_qt
