// Keys and buttons still held on the core devices, let go through XTest. Grabbing a physical
// device detaches it from its master without releasing what it held, so a key the user was
// pressing as the lock engaged would stay down for every program (and for the agent's input,
// a held Shift or Ctrl changing every key and click) until pressed again.
#include "soltar_presos_x11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace telvix::input {

void soltar_presos_x11(const std::string& nome) {
    Display* d = XOpenDisplay(nome.empty() ? nullptr : nome.c_str());
    if (!d)
        return;
    char teclas[32] = {};
    XQueryKeymap(d, teclas);
    for (int codigo = 8; codigo < 256; ++codigo)
        if (teclas[codigo / 8] & (1 << (codigo % 8)))
            XTestFakeKeyEvent(d, static_cast<unsigned>(codigo), False, CurrentTime);
    Window raiz = 0;
    Window filha = 0;
    int rx = 0, ry = 0, jx = 0, jy = 0;
    unsigned mascara = 0;
    if (XQueryPointer(d, DefaultRootWindow(d), &raiz, &filha, &rx, &ry, &jx, &jy, &mascara)) {
        constexpr unsigned botoes[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask,
                                       Button5Mask};
        for (unsigned b = 0; b < 5; ++b)
            if (mascara & botoes[b])
                XTestFakeButtonEvent(d, b + 1, False, CurrentTime);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace telvix::input
