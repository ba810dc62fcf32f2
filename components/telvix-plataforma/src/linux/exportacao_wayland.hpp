#pragma once
// A window of the shell made known to other programs on a Wayland desktop (xdg-foreign), so that
// a dialog another program opens for us (the desktop's sharing dialog) stays above it. On its
// own event queue of Qt's connection to the compositor, as the keyboard's inhibitor.
#include <QWindow>

#include <memory>
#include <string>

namespace telvix::plataforma::linux_qt {

class ExportacaoWayland {
  public:
    ExportacaoWayland();
    ~ExportacaoWayland();
    ExportacaoWayland(const ExportacaoWayland&) = delete;
    ExportacaoWayland& operator=(const ExportacaoWayland&) = delete;

    // UI thread. The handle of `janela` (shown), as "wayland:HANDLE"; the same one for as long
    // as the window keeps its surface. Empty when the compositor exports nothing.
    std::string identificar(QWindow* janela);
    // The window was hidden: the next request exports it afresh.
    void esquecer();

    struct Estado;

  private:
    std::unique_ptr<Estado> e_;
};

}  // namespace telvix::plataforma::linux_qt
