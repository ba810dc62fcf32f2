#pragma once
// Xvfb's own keyboard, a physical device of the server: XTest can press keys on it as if the
// person at the machine did (Xvfb itself never produces any), which is how tests show what the
// machine's own keyboard does while the input lock holds it.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace telvix::input::teste {

// Its device id and name; -1 when the server has none.
inline std::pair<int, std::string> teclado_fisico(Display* d) {
    std::pair<int, std::string> r{-1, ""};
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n && r.first < 0; ++i)
        if (info[i].use == XISlaveKeyboard &&
            std::string_view(info[i].name).find("XTEST") == std::string_view::npos)
            r = {info[i].deviceid, info[i].name};
    XIFreeDeviceInfo(info);
    return r;
}

// Presses (or releases) the keys in order on that keyboard; false when it cannot be opened.
inline bool teclas_fisicas(Display* d, int teclado, std::initializer_list<KeySym> teclas,
                           bool down) {
    XDevice* dispositivo = XOpenDevice(d, static_cast<XID>(teclado));
    if (!dispositivo)
        return false;
    for (KeySym k : teclas)
        XTestFakeDeviceKeyEvent(d, dispositivo, XKeysymToKeycode(d, k), down, nullptr, 0,
                                CurrentTime);
    XCloseDevice(d, dispositivo);
    XSync(d, False);
    return true;
}

}  // namespace telvix::input::teste
