// Prints the keycodes that the X server holds down (XQueryKeymap), one line, separated by
// blanks; an empty line when none is down. Exit status 1 when the display cannot be opened.
#include <X11/Xlib.h>

#include <cstdio>
#include <memory>

int main() {
    std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
    if (!d) {
        std::fputs("display indisponível\n", stderr);
        return 1;
    }
    char mapa[32] = {};
    XQueryKeymap(d.get(), mapa);
    const char* separador = "";
    for (int i = 0; i < 256; ++i)
        if (mapa[i / 8] & (1 << (i % 8))) {
            std::printf("%s%d", separador, i);
            separador = " ";
        }
    std::printf("\n");
    return 0;
}
