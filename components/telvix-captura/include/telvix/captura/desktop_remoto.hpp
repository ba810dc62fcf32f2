#pragma once
// The desktop's own remote-desktop channel on a Wayland session: one session of the desktop
// portal with both the screen cast (the pictures of the monitors the person chose) and remote
// input (pointer and keyboard), so the person is asked at most once. The capture, the monitor
// list and the input sink of a Wayland session all use the process's one current session.
#include <telvix/captura/duplicacao.hpp>
#include <telvix/captura/erro_captura.hpp>
#include <telvix/captura/monitor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace telvix::captura {

// One monitor the desktop shares: a stream of pictures and its place on the desktop.
struct FluxoMonitor {
    std::uint32_t no = 0;  // the stream's node in the desktop's media server
    Retangulo retangulo;   // desktop coordinates (the stream's position and size)
};

class DesktopRemoto {
  public:
    virtual ~DesktopRemoto() = default;

    // The shared monitors in the desktop's order (as the person chose them).
    virtual const std::vector<FluxoMonitor>& fluxos() const = 0;
    // True while the desktop keeps the session open.
    virtual bool ativo() const = 0;
    // A new connection to the desktop's media server that reaches only this session's
    // streams: a file descriptor the caller owns, or -1.
    virtual int abrir_remoto_midia() = 0;
    // Whether the person allowed input (the desktop may share the screen alone).
    virtual bool aceita_entrada() const = 0;
    // The session that took this one's place when the person allowed control later (see
    // pedir_controle_desktop_remoto); null while none did. Holders of this session keep that
    // one open too, and follow it for input.
    virtual std::shared_ptr<DesktopRemoto> sucessora() const { return nullptr; }

    // Input, in the order of the calls; false when the desktop could not be told.
    // Pointer at pixel (x, y) of the stream's picture.
    virtual bool ponteiro_absoluto(std::uint32_t no, double x, double y) = 0;
    // Kernel (evdev) button code, e.g. 0x110 for the left button.
    virtual bool botao(std::int32_t codigo, bool pressionado) = 0;
    // Wheel clicks: eixo 0 vertical, 1 horizontal; positive passos go down / right.
    virtual bool roda(std::uint32_t eixo, std::int32_t passos) = 0;
    // Kernel (evdev) key code.
    virtual bool tecla(std::int32_t codigo, bool pressionada) = 0;

    // The pointer's last shape seen on any of the session's streams. The desktop sends a shape
    // only when it changes, so a stream opened later (the agent coming back to a monitor)
    // starts from this one.
    virtual void lembrar_forma_cursor(const FormaCursor& forma) = 0;
    virtual std::optional<FormaCursor> forma_cursor() const = 0;

    // The desktop's side of a stream ended (its node went away): the session is over even
    // when the desktop did not say so, and is never handed out again.
    virtual void marcar_encerrado() = 0;
};

// The process's current session, or a new one when there is none (the desktop may show the
// person its dialog: this waits for the answer, at most `espera`). A refusal, a closed dialog
// or a desktop without the portal is an AccessDenied error whose detalhe says what happened
// and what to do. Holders keep the session open; it closes a little after the last one goes.
ResultadoCaptura<std::shared_ptr<DesktopRemoto>> desktop_remoto(
    std::chrono::milliseconds espera = std::chrono::minutes(2));

// A request for the desktop's session made for a new support request: the desktop's dialog is
// the person's own approval, shown afresh. A hand-shake still waiting for an older dialog is
// withdrawn first (that dialog goes away) instead of being waited for.
struct PedidoDesktopRemoto {
    // The person's time at the desktop's dialog.
    std::chrono::milliseconds espera = std::chrono::seconds(60);
    // Requested when whoever asked gave up: the request is withdrawn at the desktop, so its
    // dialog goes away, and the answer is a DialogoSemResposta error.
    std::stop_token desistir;
    // Called (on the caller's thread) just before the desktop may show the person its dialog,
    // and again with false once the dialog is over, answered or not.
    std::function<void(bool perguntando)> ao_perguntar;
};
ResultadoCaptura<std::shared_ptr<DesktopRemoto>> desktop_remoto(const PedidoDesktopRemoto& pedido);
// The person shared the screen with control left off and now allows it: the desktop is asked
// again, for a session with input (it shows the person its dialog anew; the current session
// goes on meanwhile). When the person allows control there, the new session becomes the
// process's current one and the current one's sucessora(): the current one keeps its picture
// going while the desktop keeps it open with the same monitors, otherwise it is closed and its
// capture starts again on the new one. A refusal, or control left off once more, is an
// AccessDenied error whose detalhe says so; the current session then stays as it was. The
// current session when it already takes input.
ResultadoCaptura<std::shared_ptr<DesktopRemoto>> pedir_controle_desktop_remoto(
    std::chrono::milliseconds espera = std::chrono::minutes(2));

// The process's current session while the desktop keeps it open, else null; never asks.
std::shared_ptr<DesktopRemoto> desktop_remoto_atual();

// The last refusal or failure of the desktop's dialog, for the fallback capture (which must not
// ask the person again) and for reports. Empty when the last attempt succeeded.
std::optional<ErroCaptura> ultima_falha_desktop_remoto();

// Where the pointer was last seen in the shared pictures, desktop coordinates.
struct PontoDesktop {
    std::int32_t x = 0, y = 0;
};
std::optional<PontoDesktop> ultimo_cursor_desktop_remoto();
void registrar_cursor_desktop_remoto(PontoDesktop p);

}  // namespace telvix::captura
