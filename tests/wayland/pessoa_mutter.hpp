#pragma once
// The person at a headless mutter desktop, for the Wayland tests: sees the screen and uses the
// pointer and keyboard through mutter's own remote-desktop and screen-cast interfaces (which
// need no dialog), as someone sitting at the machine would. Answers the desktop's sharing dialog
// by looking at it and clicking, like that person.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvix::teste {

struct Foto {
    std::uint32_t largura = 0, altura = 0;
    std::vector<std::uint8_t> bgrx;                 // rows of 4 x largura bytes
    std::chrono::system_clock::time_point chegada;  // when the desktop's picture came in
    // Blue, green, red at (x, y).
    std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
        const auto* p = bgrx.data() + (std::size_t{y} * largura + x) * 4;
        return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
};

class PessoaMutter {
  public:
    // Looks at the monitor with that connector name ("Meta-0" is mutter's first virtual one).
    // Nothing when mutter's interfaces cannot be reached.
    static std::unique_ptr<PessoaMutter> abrir(const std::string& conector = "Meta-0");
    ~PessoaMutter();

    // The monitor as it is now (the newest picture within `espera`, else the last one seen).
    std::optional<Foto> olhar(std::chrono::milliseconds espera = std::chrono::milliseconds(300));
    // The next picture the desktop sends of its own accord (nothing is asked for), within
    // `espera`.
    std::optional<Foto> proxima(std::chrono::milliseconds espera);
    // Where the pointer is on this monitor, as the compositor reports it.
    std::optional<std::pair<std::int32_t, std::int32_t>> ponteiro();

    void mover(double x, double y);
    void clicar(double x, double y);
    void tecla(std::int32_t evdev);
    void segurar_tecla(std::int32_t evdev, bool desce);

    // The monitor's scale (a whole number), by which the desktop's dialog is drawn larger.
    void definir_escala(std::uint32_t escala);

    // Whether the desktop's sharing dialog shows on the screen (its buttons in sight) within
    // `prazo`; nothing is pressed.
    bool ve_dialogo(std::chrono::seconds prazo);
    // Waits up to `prazo` for the desktop's sharing dialog; then, when `aceitar`, selects every
    // monitor (only the one the dialog chose when not `todos_os_monitores`), turns remote
    // interaction on when `com_entrada`, and presses Share; otherwise presses Cancel. False when
    // no dialog showed up.
    bool responder_dialogo(bool aceitar, bool com_entrada = true,
                           std::chrono::seconds prazo = std::chrono::seconds(30),
                           bool todos_os_monitores = true);

  private:
    struct Interno;
    explicit PessoaMutter(std::unique_ptr<Interno> i);
    std::unique_ptr<Interno> i_;
};

// The one person of a test program, looking at the first virtual monitor from the first call
// on; the program aborts when the desktop cannot be seen.
PessoaMutter& pessoa_do_desktop();

}  // namespace telvix::teste
