#pragma once
// The display as a user at it sees it, for the shell's X tests. Include after gtest: Xlib's
// macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace telvix::plataforma::teste {

// The pointer and the top-level window of the display, as a user at it would see them.
class TelaX {
  public:
    TelaX() : d_(XOpenDisplay(nullptr)) {}
    ~TelaX() {
        if (d_)
            XCloseDisplay(d_);
    }
    TelaX(const TelaX&) = delete;
    TelaX& operator=(const TelaX&) = delete;
    bool aberta() const { return d_ != nullptr; }

    // The mapped top-level window with that title.
    Window achar(const std::string& titulo) {
        Window raiz = DefaultRootWindow(d_), pai = 0, *filhas = nullptr;
        unsigned n = 0;
        Window achada = 0;
        if (!XQueryTree(d_, raiz, &raiz, &pai, &filhas, &n))
            return 0;
        for (unsigned i = 0; i < n && !achada; ++i) {
            XWindowAttributes a{};
            char* nome = nullptr;
            if (XGetWindowAttributes(d_, filhas[i], &a) && a.map_state == IsViewable &&
                XFetchName(d_, filhas[i], &nome) && nome) {
                if (titulo == nome)
                    achada = filhas[i];
            }
            if (nome)
                XFree(nome);
        }
        if (filhas)
            XFree(filhas);
        return achada;
    }
    // The window with that title once it is mapped; 0 when it does not appear in 30 s.
    Window esperar(const std::string& titulo) {
        for (int i = 0; i < 600; ++i) {
            if (Window w = achar(titulo))
                return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    // What a window manager does to a window it iconifies, and back.
    void desmapear(Window w) {
        XUnmapWindow(d_, w);
        XSync(d_, False);
    }
    void mapear(Window w) {
        XMapWindow(d_, w);
        XSync(d_, False);
    }
    std::pair<int, int> posicao(Window w) {
        int x = 0, y = 0;
        Window filha = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &filha);
        return {x, y};
    }
    void mover(int x, int y) {
        XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
        XSync(d_, False);
    }
    void botao(bool apertar) {
        XTestFakeButtonEvent(d_, 1, apertar ? True : False, CurrentTime);
        XSync(d_, False);
    }

  private:
    Display* d_;
};

}  // namespace telvix::plataforma::teste
