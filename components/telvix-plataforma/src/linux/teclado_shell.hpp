#pragma once
// The shell's keyboard, whatever the display: every key event of the shell's windows passes
// the filter before Qt hands it to the page, and, while asked to, the whole keyboard is held
// for the shell's window that has the focus (see retencao_teclado.hpp). One back end per
// display (teclado_x11, teclado_wayland), chosen once when the shell starts.
#include <telvix/plataforma/shell.hpp>

#include <array>
#include <cstddef>
#include <functional>

namespace telvix::plataforma::linux_qt {

// Which side of Ctrl, Shift and Alt is down, in TeclaShell::lados order, as the key events
// that reached the shell tell.
class LadosModificadores {
  public:
    // The modifiers' kernel (evdev) key codes, in TeclaShell::lados order.
    static constexpr std::array<int, 6> kEvdev{29, 97, 42, 54, 56, 100};

    // Fills t.lados for a key event whose t.ctrl, t.shift and t.alt say which modifiers are
    // held just before it: that state wins over what was followed (a side released while the
    // keys went elsewhere), and a modifier held on a side not seen counts as the left one.
    // Then follows the key itself (kernel code `evdev`, going down or up).
    void registrar(TeclaShell& t, int evdev) {
        for (const auto& [esquerdo, preso] : {std::pair{0, t.ctrl}, {2, t.shift}, {4, t.alt}}) {
            const auto e = static_cast<std::size_t>(esquerdo);
            if (!preso)
                lados_[e] = lados_[e + 1] = false;
            else if (!lados_[e] && !lados_[e + 1])
                lados_[e] = true;
        }
        t.lados = lados_;
        for (std::size_t i = 0; i < kEvdev.size(); ++i)
            if (evdev == kEvdev[i])
                lados_[i] = t.down;
    }
    void definir(std::size_t i, bool preso) { lados_[i] = preso; }
    void esquecer() { lados_ = {}; }

  private:
    std::array<bool, 6> lados_{};
};

class TecladoShell {
  public:
    virtual ~TecladoShell() = default;
    // UI thread.
    virtual void definir_filtro(std::function<bool(const TeclaShell&)> filtro) = 0;
    virtual void prender(bool prender) = 0;
    // Lets the keyboard go now (the shell is ending).
    virtual void soltar() = 0;
};

}  // namespace telvix::plataforma::linux_qt
