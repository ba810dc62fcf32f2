#pragma once
// Blocking the machine's own input: while blocked, the physical keyboards and pointers reach
// no program, and only injected input (ours) does. One owner, used from one thread.
#include <cstdint>
#include <memory>
#include <string>

namespace telvix::input {

class BloqueioEntrada {
  public:
    virtual ~BloqueioEntrada() = default;
    // 0 when the input is blocked now; otherwise the system's error code, and nothing is
    // blocked.
    virtual std::uint32_t bloquear() = 0;
    // Gives every blocked device back. Harmless when nothing is blocked; never fails loudly.
    virtual void desbloquear() = 0;
    // While blocked: takes the devices that came since (a keyboard plugged in, one enabled
    // again), so they reach no program either. Called often by the lock's owner and cheap
    // when nothing changed. 0, or the system's error code for a device left untaken (held by
    // another program); the others stay blocked. Systems that block input as a whole need
    // nothing here.
    virtual std::uint32_t incluir_novos() { return 0; }
    // Whether the desktop that receives input can be reached now. False means another
    // desktop took over input (a locked screen, the system's own prompt, or, while blocked,
    // Ctrl+Alt+Del pressed on the machine's own keyboard), and the lock must give way.
    virtual bool desktop_entrada_acessivel() = 0;
    // After desktop_entrada_acessivel() answered false: whether that was because the session
    // that receives input is gone (its display closed or unreachable) rather than the system
    // taking input back.
    virtual bool sessao_perdida() { return false; }
};

// Error codes of the system back end (beside the X protocol's own error codes).
inline constexpr std::uint32_t ERRO_BLOQUEIO_SEM_DISPLAY = 0x10001;
inline constexpr std::uint32_t ERRO_BLOQUEIO_SEM_XINPUT2 = 0x10002;
inline constexpr std::uint32_t ERRO_BLOQUEIO_OCUPADO = 0x10004;  // another program holds a device
// A Wayland session: the desktop offers no way to keep its own keyboard and mouse out.
inline constexpr std::uint32_t ERRO_BLOQUEIO_WAYLAND = 0x10008;

// The system's back end: on Linux, XInput2 on the X display named `nome` (empty: DISPLAY); on
// a Wayland session, a lock that always refuses (ERRO_BLOQUEIO_WAYLAND).
// The display is opened by bloquear(); the destructor gives the devices back, and so does the
// end of the process, however it ends.
std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema(const std::string& nome = {});

}  // namespace telvix::input
