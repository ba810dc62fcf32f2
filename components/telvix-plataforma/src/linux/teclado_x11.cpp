/*
 * Turns raw xcb events into filter calls and into decisions about an active keyboard grab. A key
 * press or release on a shell window becomes a TeclaShell, and the filter's answer decides whether
 * Qt still sees the event. Focus events always go on to Qt, but they drive the hold: leaving the
 * held window gives it back, and entering a shell window rereads the modifier sides before trying
 * again. lados_ joins the two paths, set from the server's key map and then followed key by key.
 */
#include "teclado_x11.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/teclas_evdev.hpp>

#include <cstdlib>
#include <memory>

namespace telvix::plataforma::linux_qt {

namespace {

// xcb returns replies in malloc'ed memory, so they must be released with free, not delete.
struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using PtrC = std::unique_ptr<T, LiberarC>;

// The kernel's codes of the six modifier keys, in TeclaShell::lados order.

// An active grab of the keyboard for one window, on the shell's connection.
class GrabX11 final : public MeioRetencao {
  public:
    GrabX11(xcb_connection_t* c, std::function<bool(xcb_window_t)> nossa)
        : c_(c), nossa_(std::move(nossa)) {}

    JanelaTeclado janela_em_foco() override {
        auto foco = PtrC<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        // None and PointerRoot are special values, not windows, so they never reach nossa_.
        if (!foco || foco->focus == XCB_NONE || foco->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return 0;
        return nossa_ && nossa_(foco->focus) ? foco->focus : 0;
    }
    bool tomar(JanelaTeclado janela) override {
        // Both modes are async so that events keep flowing; a sync mode would freeze them until
        // the client allowed more.
        auto r = PtrC<xcb_grab_keyboard_reply_t>(xcb_grab_keyboard_reply(
            c_,
            xcb_grab_keyboard(c_, 1, static_cast<xcb_window_t>(janela), XCB_CURRENT_TIME,
                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        return r && r->status == XCB_GRAB_STATUS_SUCCESS;
    }
    void soltar() override {
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        // xcb only buffers the ungrab; without the flush the keyboard could stay held until
        // something else is sent.
        xcb_flush(c_);
    }

  private:
    xcb_connection_t* c_;
    std::function<bool(xcb_window_t)> nossa_;
};

}  // namespace

TecladoX11::TecladoX11(xcb_connection_t* conexao, std::function<bool(xcb_window_t)> nossa)
    : c_(conexao),
      nossa_(nossa),
      retencao_(std::make_unique<GrabX11>(conexao, std::move(nossa)), conexao,
                [this] { ler_lados(); }) {}

TecladoX11::~TecladoX11() {
    retencao_.soltar();
}

void TecladoX11::ler_lados() {
    auto mapa =
        PtrC<xcb_query_keymap_reply_t>(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
    if (!mapa)
        return;
    for (std::size_t i = 0; i < LadosModificadores::kEvdev.size(); ++i) {
        // The key map has one bit per X key code: left Ctrl is 29 + 8 = 37, so byte 4, bit 5.
        const unsigned kc = unsigned(LadosModificadores::kEvdev[i]) + kDeslocamentoCodigoX;
        lados_.definir(i, ((mapa->keys[kc / 8] >> (kc % 8)) & 1) != 0);
    }
}

TeclaShell TecladoX11::tecla(const xcb_key_press_event_t& ev, bool down) {
    TeclaShell t;
    t.down = down;
    // A code below the offset would wrap around in the unsigned cast, so it leaves sc and ext at
    // their defaults.
    if (ev.detail >= kDeslocamentoCodigoX) {
        if (auto sc =
                evdev_para_scancode(static_cast<std::uint16_t>(ev.detail - kDeslocamentoCodigoX))) {
            t.sc = sc->scancode;
            t.ext = sc->ext;
        }
    }
    // The event's own state says which modifiers are held just before it; it wins over what
    // we followed (a side released while the keys went elsewhere), and a modifier held on a
    // side we did not see counts as the left one.
    t.ctrl = (ev.state & XCB_MOD_MASK_CONTROL) != 0;
    t.shift = (ev.state & XCB_MOD_MASK_SHIFT) != 0;
    t.alt = (ev.state & XCB_MOD_MASK_1) != 0;
    // Must come after down, ctrl, shift and alt are set, since it reads them. Pressing left Ctrl
    // gives lados[0] false for that event and true for the next key.
    lados_.registrar(t, int(ev.detail) - int(kDeslocamentoCodigoX));
    return t;
}

bool TecladoX11::nativeEventFilter(const QByteArray& tipo, void* mensagem, qintptr*) {
    if (!c_ || tipo != "xcb_generic_event_t" || !mensagem)
        return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(mensagem);
    // The top bit only marks events sent by another client, so it is masked off.
    switch (ev->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            const auto& k = *reinterpret_cast<const xcb_key_press_event_t*>(ev);
            if (!filtro_ || !nossa_ || !nossa_(k.event))
                return false;
            return filtro_(tecla(k, (ev->response_type & 0x7f) == XCB_KEY_PRESS));
        }
        case XCB_FOCUS_OUT: {
            const auto& f = *reinterpret_cast<const xcb_focus_out_event_t*>(ev);
            // The grab's own focus changes and the pointer's are not a loss of focus.
            if (f.event == retencao_.preso() && f.mode != XCB_NOTIFY_MODE_GRAB &&
                f.mode != XCB_NOTIFY_MODE_UNGRAB && f.detail != XCB_NOTIFY_DETAIL_INFERIOR &&
                f.detail != XCB_NOTIFY_DETAIL_POINTER)
                retencao_.soltar();
            // Focus may have gone to another shell window, so a hold still wanted is tried again,
            // after the old one was let go.
            if (retencao_.querido())
                retencao_.tentar_de_novo();
            return false;
        }
        case XCB_FOCUS_IN: {
            const auto& f = *reinterpret_cast<const xcb_focus_in_event_t*>(ev);
            if (nossa_ && nossa_(f.event)) {
                // Keys that changed while the focus was elsewhere sent no events here.
                ler_lados();
                if (retencao_.querido())
                    retencao_.tentar_de_novo();
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace telvix::plataforma::linux_qt
