#pragma once
// The shell's keyboard on Wayland: key events of the shell's windows are caught as they reach
// the window, before the page, and the keyboard is held by asking the compositor to inhibit its
// own shortcuts for the surface of the shell's window that has the focus
// (zwp_keyboard_shortcuts_inhibit_manager_v1), so Alt+Tab, Super and the like come to the page.
// The inhibitor goes when that window loses the focus, and with the connection when the process
// ends; a compositor that offers no inhibitor keeps its shortcuts.
#include "retencao_teclado.hpp"
#include "teclado_shell.hpp"

#include <QObject>
#include <QWindow>

#include <array>
#include <functional>
#include <set>

namespace telvix::plataforma::linux_qt {

class TecladoWayland final : public QObject, public TecladoShell {
  public:
    // `nossa`: whether a window is a top-level window of the shell.
    explicit TecladoWayland(std::function<bool(const QWindow*)> nossa);
    ~TecladoWayland() override;

    void definir_filtro(std::function<bool(const TeclaShell&)> filtro) override {
        filtro_ = std::move(filtro);
    }
    void prender(bool prender) override { retencao_.prender(prender); }
    void soltar() override { retencao_.soltar(); }

  protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;

  private:
    void foco_mudou(QWindow* janela);

    std::function<bool(const QWindow*)> nossa_;
    std::function<bool(const TeclaShell&)> filtro_;
    RetencaoTeclado retencao_;
    // Which side of each modifier is down, as the key events that reached us tell, in
    // TeclaShell::lados order.
    LadosModificadores lados_;
    // Keys whose press the filter kept from the page: their repeats and release are kept too.
    std::set<int> guardadas_;
};

}  // namespace telvix::plataforma::linux_qt
