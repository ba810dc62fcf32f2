#pragma once
// A desktop-like picture for the benchmarks' private displays: a window over the whole screen
// with a gradient and text-like stripes.
#include <X11/Xlib.h>

// Maps the window and draws the picture with `gc` (created here for the window).
inline Window desenhar_area_de_trabalho(Display* d, int w, int h, GC& gc) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x3060A0;
    const Window janela =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, janela);
    gc = XCreateGC(d, janela, 0, nullptr);
    for (int y = 0; y < h; y += 8) {
        XSetForeground(d, gc, static_cast<unsigned long>(y * 255 / h) << 8 | 0x30);
        XFillRectangle(d, janela, gc, 0, y, w, 8);
    }
    for (int y = 40; y < h - 40; y += 18) {
        XSetForeground(d, gc, 0xF0F0F0);
        for (int x = 30; x < w / 3; x += 9 + (x * 7 + y) % 13)
            XFillRectangle(d, janela, gc, x, y, 6, 10);
    }
    return janela;
}
