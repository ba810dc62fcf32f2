/*
 * Checks with a table how the graphical session is chosen from two texts: the type "wayland" is
 * enough alone, "x11" wins over a display name, and an empty or "tty" type leaves the choice to
 * whether a display name is present.
 */
#include <telvix/core/sessao_grafica.hpp>

#include <gtest/gtest.h>

namespace telvix {
namespace {

TEST(SessaoGrafica, EscolhePeloTipoDeSessaoDepoisPeloDisplayWayland) {
    struct Caso {
        const char* tipo;
        const char* wayland;
        SessaoGrafica esperada;
    };
    const Caso casos[] = {
        {"wayland", "", SessaoGrafica::Wayland},
        {"wayland", "wayland-0", SessaoGrafica::Wayland},
        // An X11 session that left a WAYLAND_DISPLAY behind (a nested compositor's) stays X11.
        {"x11", "wayland-0", SessaoGrafica::X11},
        {"", "wayland-0", SessaoGrafica::Wayland},
        {"tty", "wayland-1", SessaoGrafica::Wayland},
        {"", "", SessaoGrafica::X11},
        {"tty", "", SessaoGrafica::X11},
    };
    // Both inputs are printed, so a failing row can be identified.
    for (const auto& c : casos)
        EXPECT_EQ(escolher_sessao_grafica(c.tipo, c.wayland), c.esperada)
            << "XDG_SESSION_TYPE=" << c.tipo << " WAYLAND_DISPLAY=" << c.wayland;
}

}  // namespace
}  // namespace telvix
