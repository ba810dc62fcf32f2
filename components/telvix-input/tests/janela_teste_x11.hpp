#pragma once
// The window the X input tests watch: override-redirect (no window manager needed), 200x200,
// mapped, raised and holding the keyboard focus, with no event left pending.
#include <X11/Xlib.h>

namespace telvix::input::teste {

inline Window abrir_janela_focada(Display* d, int x, int y, long mascara) {
    Window j = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 200, 200, 0, 0, 0);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(d, j, CWOverrideRedirect, &a);
    XSelectInput(d, j, mascara);
    XMapRaised(d, j);
    XSync(d, False);
    XSetInputFocus(d, j, RevertToParent, CurrentTime);
    XSync(d, True);  // start with no events
    return j;
}

// Key presses that reached the connection since the last call (other events are dropped).
inline int contar_teclas(Display* d) {
    XSync(d, False);
    int n = 0;
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        n += e.type == KeyPress ? 1 : 0;
    }
    return n;
}

}  // namespace telvix::input::teste
