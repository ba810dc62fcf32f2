#include "teclado_x11.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/teclas_evdev.hpp>

#include <cstdlib>
#include <memory>

namespace telvix::plataforma::linux_qt {

namespace {

constexpr std::string_view ALVO = "telvix_plataforma::teclado";

struct LiberarC {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using PtrC = std::unique_ptr<T, LiberarC>;

// The kernel's codes of the six modifier keys, in TeclaShell::lados order.
constexpr std::array<std::uint16_t, 6> kLadosEvdev{29, 97, 42, 54, 56, 100};

// How soon a refused grab is tried again (another program held the keyboard for a moment,
// or the window was not viewable yet).
constexpr int kNovaTentativaMs = 100;
// How often the UI thread shows the watch it is alive while it holds the keyboard.
constexpr int kPulsoMs = 250;

}  // namespace

TecladoX11::TecladoX11(xcb_connection_t* conexao, std::function<bool(xcb_window_t)> nossa)
    : c_(conexao), nossa_(std::move(nossa)) {
    nova_tentativa_.setSingleShot(true);
    nova_tentativa_.setInterval(kNovaTentativaMs);
    QObject::connect(&nova_tentativa_, &QTimer::timeout, [this] { avaliar(); });
    pulso_.setInterval(kPulsoMs);
    QObject::connect(&pulso_, &QTimer::timeout, [this] {
        if (vigia_)
            vigia_->pulso();
        // the watch let the keyboard go while this thread was away
        if (vigia_ && vigia_->preso() == XCB_NONE)
            pulso_.stop();
    });
    if (c_)
        vigia_ = std::make_unique<VigiaTecladoX11>(c_, PRAZO_SEM_RESPOSTA, [this] {
            QMetaObject::invokeMethod(
                &contexto_, [this] { avaliar(); }, Qt::QueuedConnection);
        });
}

TecladoX11::~TecladoX11() {
    soltar();
}

void TecladoX11::prender(bool prender) {
    querer_ = prender;
    avaliar();
}

void TecladoX11::soltar() {
    nova_tentativa_.stop();
    pulso_.stop();
    if (vigia_)
        vigia_->soltar();
}

xcb_window_t TecladoX11::janela_em_foco() {
    auto foco = PtrC<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    if (!foco || foco->focus == XCB_NONE || foco->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return XCB_NONE;
    return nossa_ && nossa_(foco->focus) ? foco->focus : XCB_NONE;
}

void TecladoX11::avaliar() {
    if (!c_ || !vigia_)
        return;
    const xcb_window_t alvo = querer_ ? janela_em_foco() : XCB_NONE;
    const xcb_window_t antes = vigia_->preso();
    if (alvo == XCB_NONE || (antes != XCB_NONE && antes != alvo))
        soltar();
    if (alvo == XCB_NONE)
        return;
    // While the screen saver or locker runs the keyboard is its own; the watch calls back
    // when it ends.
    if (vigia_->protetor_ligado())
        return;
    // Taken again even when it seems held: the server drops a grab by itself when its window
    // stops being viewable. A grab this client already holds is only renewed.
    if (vigia_->tomar(alvo)) {
        pulso_.start();
        if (antes != alvo) {
            ler_lados();
            log::debug(ALVO, "teclado tomado para a janela");
        }
        return;
    }
    pulso_.stop();
    tentar_de_novo();
}

void TecladoX11::tentar_de_novo() {
    // Not pushed back when already due: another client that grabs and lets go over and over
    // (a locker trying its luck) sends a focus change each time.
    if (!nova_tentativa_.isActive())
        nova_tentativa_.start();
}

void TecladoX11::ler_lados() {
    auto mapa =
        PtrC<xcb_query_keymap_reply_t>(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
    if (!mapa)
        return;
    for (std::size_t i = 0; i < kLadosEvdev.size(); ++i) {
        const unsigned kc = kLadosEvdev[i] + kDeslocamentoCodigoX;
        lados_[i] = ((mapa->keys[kc / 8] >> (kc % 8)) & 1) != 0;
    }
}

TeclaShell TecladoX11::tecla(const xcb_key_press_event_t& ev, bool down) {
    TeclaShell t;
    t.down = down;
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
    for (const auto& [esquerdo, preso] : {std::pair{0, t.ctrl}, {2, t.shift}, {4, t.alt}}) {
        const auto e = static_cast<std::size_t>(esquerdo);
        if (!preso)
            lados_[e] = lados_[e + 1] = false;
        else if (!lados_[e] && !lados_[e + 1])
            lados_[e] = true;
    }
    t.lados = lados_;
    for (std::size_t i = 0; i < kLadosEvdev.size(); ++i)
        if (ev.detail == kLadosEvdev[i] + kDeslocamentoCodigoX)
            lados_[i] = down;
    return t;
}

bool TecladoX11::nativeEventFilter(const QByteArray& tipo, void* mensagem, qintptr*) {
    if (!c_ || tipo != "xcb_generic_event_t" || !mensagem)
        return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(mensagem);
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
            if (vigia_ && f.event == vigia_->preso() && f.mode != XCB_NOTIFY_MODE_GRAB &&
                f.mode != XCB_NOTIFY_MODE_UNGRAB && f.detail != XCB_NOTIFY_DETAIL_INFERIOR &&
                f.detail != XCB_NOTIFY_DETAIL_POINTER)
                soltar();
            if (querer_)
                tentar_de_novo();
            return false;
        }
        case XCB_FOCUS_IN: {
            const auto& f = *reinterpret_cast<const xcb_focus_in_event_t*>(ev);
            if (nossa_ && nossa_(f.event)) {
                ler_lados();
                if (querer_)
                    tentar_de_novo();
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace telvix::plataforma::linux_qt
