#pragma once
// Whether a tray is there to show the program's icon: the X tray (the tray selection of the
// screen has an owner) or the D-Bus tray of the StatusNotifier protocol (its watcher on the
// session bus, with a panel registered as its host), which is all a Wayland panel and many
// recent ones offer.
// Qt settles once per process whether its tray icons use the D-Bus tray: the first time an
// icon is made or the tray is asked about. So this never asks Qt, and the shell makes its icon
// only once a tray is there; an icon made before a D-Bus tray came would never reach it.
#include <xcb/xcb.h>

#include <string>

namespace telvix::plataforma::linux_qt {

class PresencaBandeja {
  public:
    // `x`: the shell's X connection, or null on another platform.
    explicit PresencaBandeja(xcb_connection_t* x);

    // UI thread. Asks the display and the session bus now.
    bool presente();
    bool x_presente();
    bool dbus_presente();

  private:
    xcb_connection_t* x_;
    xcb_atom_t selecao_ = XCB_NONE;
};

}  // namespace telvix::plataforma::linux_qt
