#pragma once
// Watching the agent's own keyboard for the combinations the local system would act on (the
// Windows/Super keys, Alt+Tab, Alt+F4, Ctrl+Esc, Alt+Esc). While `ligada()` holds and a window
// of this process has the focus, those combinations are grabbed on that window, so they reach
// this program instead of the system; each grabbed key transition is handed over. While a
// Windows key is held, every key comes here.
#include <telvix/core/erro.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace telvix::input {

struct TeclaVigiada {
    std::uint16_t sc = 0;  // set-1 make code
    bool ext = false;
    bool down = false;
};

// The modifiers held just before the key: Alt, Ctrl and Shift of either side, and each side
// in the order left Ctrl, right Ctrl, left Shift, right Shift, left Alt, right Alt.
struct ModificadoresFisicos {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    std::array<bool, 6> lados{};
};

class VigiaTeclasSistema {
  public:
    virtual ~VigiaTeclasSistema() = default;  // stops the watcher and lets go of its grabs
};

using AoTeclaVigiada = std::function<void(const TeclaVigiada&, const ModificadoresFisicos&)>;

// Starts the watcher's thread on the display `nome` (empty: DISPLAY). `ligada` is read from
// that thread; `ao_tecla` is called on it.
Resultado<std::unique_ptr<VigiaTeclasSistema>> iniciar_vigia_teclas_sistema(
    const std::string& nome, std::function<bool()> ligada, AoTeclaVigiada ao_tecla);

}  // namespace telvix::input
