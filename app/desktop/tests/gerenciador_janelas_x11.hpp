#pragma once
// A real window manager on the test's display (Debian's openbox with its default key
// bindings, Alt+Tab among them on the root window), a second program's window beside ours,
// and what the window manager says about them. Uses XCB: Xlib's macros would clash with the
// tests' names.
#include <xcb/xcb.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telvix::teste {

class GerenciadorJanelas {
  public:
    // Starts openbox on DISPLAY and waits until it manages the screen; nothing when it is
    // not installed or does not take the screen.
    static std::unique_ptr<GerenciadorJanelas> iniciar() {
        std::unique_ptr<GerenciadorJanelas> g(new GerenciadorJanelas());
        g->c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(g->c_))
            return nullptr;
        g->raiz_ = xcb_setup_roots_iterator(xcb_get_setup(g->c_)).data->root;
        const pid_t pai = getpid();
        g->pid_ = fork();
        if (g->pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != pai)
                _exit(1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (g->pid_ < 0)
            return nullptr;
        const auto wm = g->atomo("WM_S0");
        for (int i = 0; i < 600; ++i) {
            auto r = resposta(
                xcb_get_selection_owner_reply(g->c_, xcb_get_selection_owner(g->c_, wm), nullptr));
            if (r && r->owner != XCB_NONE && g->id_apoio() != XCB_NONE)
                return g;
            int estado = 0;
            if (waitpid(g->pid_, &estado, WNOHANG) == g->pid_) {
                g->pid_ = -1;
                return nullptr;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return nullptr;
    }
    ~GerenciadorJanelas() {
        for (auto w : janelas_)
            xcb_destroy_window(c_, w);
        if (c_)
            xcb_disconnect(c_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // A plain window of another program (this connection), mapped and managed.
    xcb_window_t abrir_janela(const std::string& titulo) {
        const auto* tela = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t w = xcb_generate_id(c_);
        const std::uint32_t valores[] = {tela->white_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, raiz_, 50, 50, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, tela->root_visual, XCB_CW_BACK_PIXEL,
                          valores);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(titulo.size()), titulo.data());
        xcb_map_window(c_, w);
        xcb_flush(c_);
        janelas_.push_back(w);
        return w;
    }

    // The window the manager made active, or none.
    xcb_window_t ativa() {
        auto v = cardinais(raiz_, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
        return v.empty() ? XCB_NONE : v.front();
    }

    // The managed window of the process `pid`, or none.
    xcb_window_t janela_do_processo(pid_t pid) {
        for (auto w : cardinais(raiz_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
            auto p = cardinais(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
            if (!p.empty() && p.front() == static_cast<std::uint32_t>(pid))
                return w;
        }
        return XCB_NONE;
    }

    // Asks the manager to activate a window, as a taskbar would.
    void ativar(xcb_window_t w) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = atomo("_NET_ACTIVE_WINDOW");
        m.data.data32[0] = 2;  // from a pager
        xcb_send_event(c_, 0, raiz_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }

    // Whether no program holds the keyboard with an active grab (taken and let go at once).
    bool teclado_livre() {
        auto r = resposta(
            xcb_grab_keyboard_reply(c_,
                                    xcb_grab_keyboard(c_, 0, raiz_, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr));
        if (!r || r->status != XCB_GRAB_STATUS_SUCCESS)
            return false;
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        return true;
    }

    template <class F>
    static bool esperar(F cond, std::chrono::seconds limite = std::chrono::seconds(30)) {
        const auto ate = std::chrono::steady_clock::now() + limite;
        while (std::chrono::steady_clock::now() < ate) {
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return cond();
    }

  private:
    GerenciadorJanelas() = default;

    template <class T>
    static std::unique_ptr<T, decltype(&std::free)> resposta(T* r) {
        return {r, &std::free};
    }

    xcb_atom_t atomo(const char* nome) {
        auto r = resposta(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(nome)), nome),
            nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    std::vector<std::uint32_t> cardinais(xcb_window_t w, const char* nome, xcb_atom_t tipo) {
        auto r = resposta(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, atomo(nome), tipo, 0, 1024), nullptr));
        if (!r || r->format != 32)
            return {};
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        return {v, v + xcb_get_property_value_length(r.get()) / 4};
    }

    xcb_window_t id_apoio() {
        auto v = cardinais(raiz_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
        return v.empty() ? XCB_NONE : v.front();
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t raiz_ = XCB_NONE;
    pid_t pid_ = -1;
    std::vector<xcb_window_t> janelas_;
};

// Keys on the display's keyboard (XTest), one xdotool step after the other:
// "keydown alt keydown Tab keyup Tab keyup alt".
inline bool teclar(const std::string& passos) {
    const std::string cmd = "xdotool " + passos + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace telvix::teste
