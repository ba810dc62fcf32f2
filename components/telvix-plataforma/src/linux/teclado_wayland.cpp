#include "teclado_wayland.hpp"

#include "fila_wayland.hpp"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"

#include <telvix/core/log.hpp>
#include <telvix/core/teclas_evdev.hpp>

#include <QGuiApplication>
#include <QKeyEvent>

#include <wayland-client.h>

#include <cstring>
#include <mutex>

namespace telvix::plataforma::linux_qt {

namespace {

constexpr std::string_view ALVO = "telvix_plataforma::teclado";

// The kernel's codes of the six modifier keys, in TeclaShell::lados order.

// A shortcuts inhibitor for the surface of the window that has the focus, on Qt's own
// connection to the compositor. Its objects live on an event queue of their own, so Qt's
// dispatching never meets them.
class InibidorAtalhos final : public MeioRetencao {
  public:
    explicit InibidorAtalhos(std::function<bool(const QWindow*)> nossa)
        : nossa_(std::move(nossa)),
          fila_([this](wl_registry* r, std::uint32_t nome, const char* interface) {
              if (std::strcmp(interface,
                              zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name) == 0 &&
                  !gerente_)
                  gerente_ =
                      static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(wl_registry_bind(
                          r, nome, &zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
              else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !seat_)
                  seat_ = static_cast<wl_seat*>(wl_registry_bind(r, nome, &wl_seat_interface, 1));
          }) {
        if (fila_.display() && !gerente_)
            log::warn(ALVO,
                      "o compositor não deixa reter seus atalhos: Alt+Tab, Super e afins "
                      "ficam com ele");
    }

    ~InibidorAtalhos() override {
        soltar();
        if (gerente_)
            zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(gerente_);
        if (seat_)
            wl_seat_destroy(seat_);
    }
    InibidorAtalhos(const InibidorAtalhos&) = delete;
    InibidorAtalhos& operator=(const InibidorAtalhos&) = delete;

    JanelaTeclado janela_em_foco() override {
        QWindow* w = QGuiApplication::focusWindow();
        return w && nossa_ && nossa_(w) ? reinterpret_cast<JanelaTeclado>(w) : 0;
    }

    bool tomar(JanelaTeclado janela) override {
        if (!gerente_ || !seat_)
            return false;
        auto* superficie = superficie_de(reinterpret_cast<QWindow*>(janela));
        if (!superficie)
            return false;
        std::lock_guard g(m_);
        // the compositor's answers (active, inactive) are of no use here: dropped
        fila_.descartar();
        if (inibidor_ && superficie_ == superficie)
            return true;
        soltar_travado();
        inibidor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(gerente_,
                                                                                superficie, seat_);
        superficie_ = superficie;
        fila_.enviar();
        return inibidor_ != nullptr;
    }

    void soltar() override {
        std::lock_guard g(m_);
        soltar_travado();
    }

  private:
    void soltar_travado() {
        if (!inibidor_)
            return;
        zwp_keyboard_shortcuts_inhibitor_v1_destroy(inibidor_);
        inibidor_ = nullptr;
        superficie_ = nullptr;
        fila_.enviar();
    }

    std::function<bool(const QWindow*)> nossa_;
    // Bound while the queue is made: declared before it.
    zwp_keyboard_shortcuts_inhibit_manager_v1* gerente_ = nullptr;
    wl_seat* seat_ = nullptr;
    FilaWayland fila_;
    // Taken from the UI thread, given back from any (the watch's thread).
    std::mutex m_;
    zwp_keyboard_shortcuts_inhibitor_v1* inibidor_ = nullptr;
    wl_surface* superficie_ = nullptr;
};

}  // namespace

TecladoWayland::TecladoWayland(std::function<bool(const QWindow*)> nossa)
    : nossa_(nossa), retencao_(std::make_unique<InibidorAtalhos>(std::move(nossa)), nullptr) {
    qApp->installEventFilter(this);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                     [this](QWindow* w) { foco_mudou(w); });
}

TecladoWayland::~TecladoWayland() {
    if (qApp)
        qApp->removeEventFilter(this);
    retencao_.soltar();
}

void TecladoWayland::foco_mudou(QWindow* janela) {
    // A key held while the focus moved is never seen going up here.
    lados_.esquecer();
    guardadas_.clear();
    const auto preso = retencao_.preso();
    if (preso != 0 && reinterpret_cast<JanelaTeclado>(janela) != preso)
        retencao_.soltar();
    if (retencao_.querido())
        retencao_.tentar_de_novo();
}

bool TecladoWayland::eventFilter(QObject* objeto, QEvent* evento) {
    const auto tipo = evento->type();
    if (tipo != QEvent::KeyPress && tipo != QEvent::KeyRelease)
        return false;
    // Every key reaches the window first, then its focus widget (the page): seen once, at the
    // window.
    if (!objeto->isWindowType() || !nossa_ || !nossa_(static_cast<QWindow*>(objeto)))
        return false;
    const auto* k = static_cast<QKeyEvent*>(evento);
    const bool down = tipo == QEvent::KeyPress;
    // Key codes on Wayland are the kernel's plus 8, as on X.
    const int evdev = static_cast<int>(k->nativeScanCode()) - kDeslocamentoCodigoX;
    // Repeats come as a release and a press of their own: the release of a repeat is not
    // the key going up.
    if (!down && k->isAutoRepeat())
        return guardadas_.contains(evdev);
    if (!filtro_)
        return false;
    TeclaShell t;
    t.down = down;
    if (evdev > 0) {
        if (auto sc = evdev_para_scancode(static_cast<std::uint16_t>(evdev))) {
            t.sc = sc->scancode;
            t.ext = sc->ext;
        }
    }
    // The modifiers the compositor last reported: those held just before this key.
    const auto mods = k->modifiers();
    t.ctrl = mods.testFlag(Qt::ControlModifier);
    t.shift = mods.testFlag(Qt::ShiftModifier);
    t.alt = mods.testFlag(Qt::AltModifier);
    lados_.registrar(t, evdev);
    const bool guardar = filtro_(t);
    if (down && guardar)
        guardadas_.insert(evdev);
    else if (!down)
        guardadas_.erase(evdev);
    return guardar;
}

}  // namespace telvix::plataforma::linux_qt
