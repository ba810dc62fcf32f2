// System-key watcher on X11: passive key grabs, from a connection of its own, on the top-level
// window of this process that has the focus. A grab that the window manager already holds on
// the root window stays the window manager's (X gives the outermost grab precedence); protocol
// errors come back as values, so such a refusal is simply skipped.
#include <telvix/input/vigia_teclas_sistema.hpp>

#include "teclas_evdev.hpp"
#include "xcb_ponteiros.hpp"

#include <telvix/core/runtime.hpp>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace telvix::input {

namespace {

// Watches a few system key combinations while a window of this process has the focus, and reports
// their presses and releases to a callback. The constructor resolves keysyms to keycodes and finds
// the process-id atom, then starts a thread that runs laco. That loop follows the focus, moves the
// grabs from the old window to the new one, and passes key events through tratar. After
// construction the connection is used by that thread alone, so it needs no lock; the stop flag is
// the one member both threads touch while it runs. Both callbacks run on the watcher thread.
constexpr std::uint32_t kSuperL = 0xffeb, kSuperR = 0xffec, kTab = 0xff09, kF4 = 0xffc1,
                        kEscape = 0xff1b;

// Evdev codes of the six modifier keys, in ModificadoresFisicos::lados order.
constexpr std::array<std::uint16_t, 6> kLadosEvdev{29, 97, 42, 54, 56, 100};

struct Combinacao {
    std::uint32_t keysym;
    std::uint16_t modificadores;
};

class VigiaX11 final : public VigiaTeclasSistema {
  public:
    // The thread starts last because laco reads raiz_, grabs_ and pid_atom_ without a lock; all
    // three must be final by then.
    VigiaX11(Conexao c, std::function<bool()> ligada, AoTeclaVigiada ao_tecla)
        : c_(std::move(c)), ligada_(std::move(ligada)), ao_tecla_(std::move(ao_tecla)) {
        const auto* setup = xcb_get_setup(c_.get());
        raiz_ = xcb_setup_roots_iterator(setup).data->root;
        ler_teclas(setup);
        pid_atom_ = atomo("_NET_WM_PID");
        thread_ = iniciar_thread("telvix-teclas", [this] { laco(); });
    }
    // The join must finish before the members go, since the thread uses the connection and both
    // callbacks. The wait normally includes up to one 50 ms poll. Destroying the watcher from
    // inside a callback would make the thread join itself.
    ~VigiaX11() override {
        parar_ = true;
        if (thread_.joinable())
            thread_.join();
    }

  private:
    // The argument 1 means only if the atom exists: nothing is created, and an unknown name gives
    // XCB_ATOM_NONE. Without the atom, janela_propria_em_foco finds no window and no grab is set.
    xcb_atom_t atomo(std::string_view nome) {
        auto r = PtrC<xcb_intern_atom_reply_t>(xcb_intern_atom_reply(
            c_.get(),
            xcb_intern_atom(c_.get(), 1, static_cast<std::uint16_t>(nome.size()), nome.data()),
            nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    void ler_teclas(const xcb_setup_t* setup) {
        const auto min = setup->min_keycode;
        // Keycodes lie between 8 and 255, so the count is at most 248 and fits in the byte the
        // request takes.
        const auto n = static_cast<std::uint8_t>(setup->max_keycode - min + 1);
        auto mapa = PtrC<xcb_get_keyboard_mapping_reply_t>(xcb_get_keyboard_mapping_reply(
            c_.get(), xcb_get_keyboard_mapping(c_.get(), min, n), nullptr));
        if (!mapa)
            return;
        const auto* syms = xcb_get_keyboard_mapping_keysyms(mapa.get());
        const int por_tecla = mapa->keysyms_per_keycode;
        // The Super keys are taken whatever else is held; the others need Alt (Mod1) or Control.
        const Combinacao combinacoes[] = {
            {kSuperL, XCB_MOD_MASK_ANY}, {kSuperR, XCB_MOD_MASK_ANY},
            {kTab, XCB_MOD_MASK_1},      {kF4, XCB_MOD_MASK_1},
            {kEscape, XCB_MOD_MASK_1},   {kEscape, XCB_MOD_MASK_CONTROL},
        };
        for (const auto& comb : combinacoes) {
            for (int k = 0; k < n; ++k) {
                // The map is a flat table with por_tecla keysyms per keycode. Only the first
                // column, the unshifted symbol, is compared, and the first matching keycode wins.
                // A keysym absent from the layout adds no grab.
                if (por_tecla > 0 && syms[k * por_tecla] == comb.keysym) {
                    grabs_.push_back({static_cast<xcb_keycode_t>(min + k), comb.modificadores});
                    break;
                }
            }
        }
    }

    // The top-level window of this process that has the focus, or none.
    xcb_window_t janela_propria_em_foco() {
        auto* c = c_.get();
        auto foco = PtrC<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (!foco || foco->focus == XCB_NONE || foco->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
            pid_atom_ == XCB_ATOM_NONE)
            return XCB_NONE;
        xcb_window_t w = foco->focus;
        // The focus may be on a child window without the property, so the walk climbs through the
        // parents. It stops at the root, and the 32-level limit bounds the number of round trips.
        for (int nivel = 0; nivel < 32 && w != XCB_NONE && w != raiz_; ++nivel) {
            auto p = PtrC<xcb_get_property_reply_t>(xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, pid_atom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            // The first window that carries a process id decides, whether or not it is ours. The
            // request asked for one 32-bit unit, hence exactly 4 bytes.
            if (p && p->format == 32 && xcb_get_property_value_length(p.get()) == 4) {
                const auto pid =
                    *static_cast<const std::uint32_t*>(xcb_get_property_value(p.get()));
                return pid == static_cast<std::uint32_t>(::getpid()) ? w : XCB_NONE;
            }
            auto arvore = PtrC<xcb_query_tree_reply_t>(
                xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
            // A window destroyed during the walk gives no reply, which counts as no focus of ours.
            if (!arvore)
                return XCB_NONE;
            w = arvore->parent;
        }
        return XCB_NONE;
    }

    void aplicar_grabs(xcb_window_t janela, bool pegar) {
        auto* c = c_.get();
        // The lock and Num Lock states must not defeat a grab.
        const std::uint16_t variantes[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
        for (const auto& [tecla, mods] : grabs_) {
            for (auto v : variantes) {
                // A grab matches the modifier state exactly, so Alt+Tab needs 0x08, 0x0a, 0x18 and
                // 0x1a to cover Caps Lock and Num Lock. XCB_MOD_MASK_ANY already covers every
                // state and must not be combined with other bits, so one pass is enough.
                const std::uint16_t m = mods == XCB_MOD_MASK_ANY ? mods : mods | v;
                // Owner events are off, so a grabbed key reaches this connection instead of the
                // focused program's. Asynchronous modes keep keyboard and pointer events flowing
                // during the grab.
                auto ck = pegar ? xcb_grab_key_checked(c, 0, janela, m, tecla, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC)
                                : xcb_ungrab_key_checked(c, tecla, janela, m);
                // Waits for the server's answer and returns null on success, which free accepts.
                // Ungrabbing a window that has since been destroyed also ends here without harm.
                std::free(xcb_request_check(c, ck));  // refused grabs are skipped
                if (mods == XCB_MOD_MASK_ANY)
                    break;
            }
        }
    }

    // The general flags come from the event, whose state is the one just before the key changed.
    // The per-side flags come from a fresh keymap query, so they show the keyboard at the time of
    // the reply and stay at their defaults if it fails.
    ModificadoresFisicos modificadores(std::uint16_t estado) {
        ModificadoresFisicos m;
        m.alt = (estado & XCB_MOD_MASK_1) != 0;
        m.ctrl = (estado & XCB_MOD_MASK_CONTROL) != 0;
        m.shift = (estado & XCB_MOD_MASK_SHIFT) != 0;
        auto mapa = PtrC<xcb_query_keymap_reply_t>(
            xcb_query_keymap_reply(c_.get(), xcb_query_keymap(c_.get()), nullptr));
        if (mapa) {
            for (std::size_t i = 0; i < kLadosEvdev.size(); ++i) {
                // X keycodes are evdev codes plus 8, and the keymap holds one bit per keycode:
                // code 42 becomes 50, which is bit 2 of byte 6.
                const unsigned kc = kLadosEvdev[i] + 8u;
                m.lados[i] = (mapa->keys[kc / 8] >> (kc % 8)) & 1;
            }
        }
        return m;
    }

    void tratar(xcb_generic_event_t* ev) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const auto tipo = ev->response_type & 0x7f;
        if (tipo != XCB_KEY_PRESS && tipo != XCB_KEY_RELEASE)
            return;
        const auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        // Keeps the subtraction below from going negative.
        if (k->detail < 8)
            return;
        auto sc = linux_x11::evdev_para_scancode(static_cast<std::uint16_t>(k->detail - 8));
        if (!sc)
            return;
        ao_tecla_(TeclaVigiada{sc->scancode, sc->ext, tipo == XCB_KEY_PRESS},
                  modificadores(k->state));
    }

    void laco() {
        auto* c = c_.get();
        xcb_window_t pega = XCB_NONE;
        while (!parar_ && xcb_connection_has_error(c) == 0) {
            // Both the switch and the focus are asked again on each turn, so switching off or
            // losing the focus drops the grabs on the next turn.
            const xcb_window_t alvo = ligada_() ? janela_propria_em_foco() : XCB_NONE;
            if (alvo != pega) {
                if (pega != XCB_NONE)
                    aplicar_grabs(pega, false);
                if (alvo != XCB_NONE)
                    aplicar_grabs(alvo, true);
                pega = alvo;
            }
            // The timeout limits how long a focus change or a stop request goes unnoticed while no
            // key arrives.
            pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&pfd, 1, 50);
            // Drained whatever poll returned: waiting for replies above may already have moved
            // events from the socket into XCB's queue, where poll cannot see them.
            while (auto* ev = xcb_poll_for_event(c)) {
                tratar(ev);
                std::free(ev);
            }
        }
        if (pega != XCB_NONE && xcb_connection_has_error(c) == 0)
            aplicar_grabs(pega, false);
    }

    Conexao c_;
    std::function<bool()> ligada_;
    AoTeclaVigiada ao_tecla_;
    xcb_window_t raiz_ = XCB_NONE;
    xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabs_;
    std::atomic<bool> parar_{false};
    std::thread thread_;
};

}  // namespace

Resultado<std::unique_ptr<VigiaTeclasSistema>> iniciar_vigia_teclas_sistema(
    const std::string& nome, std::function<bool()> ligada, AoTeclaVigiada ao_tecla) {
    // xcb_connect reports failure through a connection object in an error state, so the error
    // check is what detects it; that object still has to be released, which Conexao does.
    Conexao c(xcb_connect(nome.empty() ? nullptr : nome.c_str(), nullptr));
    if (!c || xcb_connection_has_error(c.get()) != 0)
        return falha("não foi possível abrir o display X");
    return std::unique_ptr<VigiaTeclasSistema>(
        std::make_unique<VigiaX11>(std::move(c), std::move(ligada), std::move(ao_tecla)));
}

}  // namespace telvix::input
