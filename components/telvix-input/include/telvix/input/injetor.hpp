#pragma once
// Input injection: turns decoded input messages into injection records and hands them to a
// sink (the system's injection facility, or a fake in tests). The injector remembers every key
// and mouse button it pressed, so that all of them can be released when control passes or ends;
// dropping an injector releases what it still holds.
//
// An injector belongs to one owner and is used from that owner's thread only.
#include <telvix/core/input_proto.hpp>
#include <telvix/input/limitador_aviso.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace telvix::input {

// Mouse record flags.
inline constexpr std::uint32_t MOUSE_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSE_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSE_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSE_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSE_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSE_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSE_MIDDLEUP = 0x0040;
inline constexpr std::uint32_t MOUSE_XDOWN = 0x0080;
inline constexpr std::uint32_t MOUSE_XUP = 0x0100;
inline constexpr std::uint32_t MOUSE_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSE_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSE_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSE_ABSOLUTE = 0x8000;
inline constexpr std::uint32_t XBUTTON1 = 1;
inline constexpr std::uint32_t XBUTTON2 = 2;

// Keyboard record flags.
inline constexpr std::uint32_t TECLA_EXTENDIDA = 0x0001;
inline constexpr std::uint32_t TECLA_SOLTA = 0x0002;
inline constexpr std::uint32_t TECLA_SCANCODE = 0x0008;

// Rectangle in desktop coordinates; `right` and `bottom` are exclusive.
struct RetanguloMonitor {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const RetanguloMonitor&, const RetanguloMonitor&) = default;
};

// The virtual desktop: origin and size of the box that holds every monitor.
struct DesktopVirtual {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t largura = 0;
    std::int32_t altura = 0;
};

// One mouse record. Moves carry an absolute position in 0..65535 over the virtual desktop;
// `dados` is the wheel delta (signed, widened) or the X button number.
struct EventoMouse {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::int32_t dados = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const EventoMouse&, const EventoMouse&) = default;
};

// One keyboard record, always by scan code (the client's layout decides the character).
struct EventoTeclado {
    std::uint16_t scancode = 0;
    std::uint32_t flags = 0;
    friend bool operator==(const EventoTeclado&, const EventoTeclado&) = default;
};

using EventoInput = std::variant<EventoMouse, EventoTeclado>;

// Where the records go. One call per message; returns how many records were injected.
class SaidaInput {
  public:
    virtual ~SaidaInput() = default;
    virtual DesktopVirtual desktop_virtual() = 0;
    virtual std::uint32_t enviar(std::span<const EventoInput> eventos) = 0;
    // False while the desktop lets the agent see but not act (the person shared the screen
    // with control left off): nothing sent would land, and that is no fault of the input.
    virtual bool controle_permitido() { return true; }
};

// The sink took fewer records than it was given.
struct ErroInjecao {
    std::uint64_t solicitados = 0;
    std::uint32_t injetados = 0;
    // "SendInput injetou {injetados}/{solicitados} eventos"
    std::string texto() const;
    friend bool operator==(const ErroInjecao&, const ErroInjecao&) = default;
};

using ResultadoInjecao = std::expected<void, ErroInjecao>;

struct TeclaPressionada {
    std::uint16_t scancode = 0;
    bool ext = false;
    friend bool operator==(const TeclaPressionada&, const TeclaPressionada&) = default;
};

// Position 0..65535 over the monitor to the absolute position over the virtual desktop. The
// position x falls on the monitor's pixel column floor(x × width / 65536) (rows likewise): the
// range is cut into one equal slice per pixel.
std::pair<std::int32_t, std::int32_t> normalizar_posicao(std::uint16_t x, std::uint16_t y,
                                                         const std::optional<RetanguloMonitor>& m,
                                                         const DesktopVirtual& desktop);

class InjetorInput {
  public:
    InjetorInput(std::shared_ptr<SaidaInput> saida, std::optional<RetanguloMonitor> monitor);
    ~InjetorInput();
    InjetorInput(const InjetorInput&) = delete;
    InjetorInput& operator=(const InjetorInput&) = delete;
    InjetorInput(InjetorInput&& o) noexcept;
    InjetorInput& operator=(InjetorInput&&) = delete;

    // At most one call of the sink.
    ResultadoInjecao injetar(const input_proto::MensagemInput& mensagem);
    // Releases every held key (in press order), then every held button, in one call.
    ResultadoInjecao liberar_tudo();

    const std::vector<TeclaPressionada>& teclas() const { return teclas_; }
    const std::vector<std::uint8_t>& botoes() const { return botoes_; }
    const std::optional<RetanguloMonitor>& monitor() const { return monitor_; }

  private:
    ResultadoInjecao enviar(std::span<const EventoInput> eventos);

    std::vector<TeclaPressionada> teclas_;
    std::vector<std::uint8_t> botoes_;
    std::optional<RetanguloMonitor> monitor_;
    std::shared_ptr<SaidaInput> saida_;
    // Messages that are not injected yet log a WARN at most every 10 s.
    LimitadorAviso aviso_clipboard_{std::chrono::seconds(10)};
    LimitadorAviso aviso_especial_{std::chrono::seconds(10)};
};

}  // namespace telvix::input
