/*
 * Reads the pointer's position, from the desktop's pictures on a Wayland session and otherwise
 * from the X server. The X connection is opened on first use, kept between calls and replaced once
 * it is found broken. The mutex serializes callers, since they share that connection and its root
 * window.
 */
#include <telvix/captura/cursor.hpp>

#include "backends.hpp"
#include "conexao_x.hpp"

#include <telvix/core/sessao_grafica.hpp>

#include <mutex>

namespace telvix::captura {

struct LeitorCursor::Interno {
    std::mutex m;
    x11::Conexao conexao;
    xcb_window_t raiz = 0;
};

LeitorCursor::LeitorCursor() : interno_(std::make_unique<Interno>()) {}
LeitorCursor::~LeitorCursor() = default;

std::optional<PontoCursor> LeitorCursor::ler() {
    // On Wayland the X server (Xwayland) does not see the pointer over native windows.
    if (sessao_grafica() == SessaoGrafica::Wayland)
        return wayland::ler_cursor();
    std::lock_guard g(interno_->m);
    auto& i = *interno_;
    if (i.conexao && xcb_connection_has_error(i.conexao.get()))
        i.conexao.reset();
    if (!i.conexao) {
        auto c = x11::conectar();
        if (!c)
            return std::nullopt;
        i.conexao = std::move(*c);
        const xcb_setup_t* setup = xcb_get_setup(i.conexao.get());
        auto it = xcb_setup_roots_iterator(setup);
        if (!it.rem) {
            // Dropping the connection makes the next call start over instead of querying with no
            // root window.
            i.conexao.reset();
            return std::nullopt;
        }
        i.raiz = it.data->root;
    }
    auto ck = xcb_query_pointer(i.conexao.get(), i.raiz);
    x11::Resposta<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(i.conexao.get(), ck, nullptr));
    // When the pointer is on another screen, its coordinates are relative to that screen's root,
    // so they are not reported.
    if (!r || !r->same_screen)
        return std::nullopt;
    return PontoCursor{r->root_x, r->root_y};
}

}  // namespace telvix::captura
