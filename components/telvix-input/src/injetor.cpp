/*
 * Turns decoded input messages into mouse and keyboard records and hands them to the sink, keeping
 * track of what is held down. injetar() builds the records for each message type and passes them
 * through enviar(), which turns a short count into an error. The lists of held keys and buttons
 * change only after a successful send, and liberar_tudo(), which the destructor also calls, builds
 * its releases from them.
 */
#include <telvix/core/log.hpp>
#include <telvix/input/injetor.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace telvix::input {

namespace {

constexpr std::string_view kAlvo = "telvix_input";

// Both X buttons share the same flags, so dados is what tells them apart; it stays 0 for the other
// three.
struct FlagsBotao {
    std::uint32_t desce;
    std::uint32_t sobe;
    std::int32_t dados;
};

constexpr std::array<FlagsBotao, 5> kBotoes{{
    {MOUSE_LEFTDOWN, MOUSE_LEFTUP, 0},
    {MOUSE_RIGHTDOWN, MOUSE_RIGHTUP, 0},
    {MOUSE_MIDDLEDOWN, MOUSE_MIDDLEUP, 0},
    {MOUSE_XDOWN, MOUSE_XUP, static_cast<std::int32_t>(XBUTTON1)},
    {MOUSE_XDOWN, MOUSE_XUP, static_cast<std::int32_t>(XBUTTON2)},
}};

// An index past the table falls back to its last row, which keeps the lookup in bounds; injetar()
// turns such numbers away before coming here.
EventoMouse evento_botao(std::uint8_t botao, bool desce) {
    const auto& b = kBotoes[std::min<std::size_t>(botao, kBotoes.size() - 1)];
    return EventoMouse{0, 0, b.dados, desce ? b.desce : b.sobe};
}

EventoTeclado evento_tecla(std::uint16_t scancode, bool desce, bool ext) {
    std::uint32_t flags = TECLA_SCANCODE;
    if (!desce)
        flags |= TECLA_SOLTA;
    if (ext)
        flags |= TECLA_EXTENDIDA;
    return EventoTeclado{scancode, flags};
}

// Maps the first pixel to 0 and the last to 65535: with origin 0 and size 1920, pixel 1919 gives
// 65535 and pixel 960 gives 960 × 65535 / 1919 = 32784. Pixels outside the desktop land on the
// nearest edge.
std::int32_t normalizar_eixo(std::int64_t pixel, std::int64_t origem, std::int64_t tamanho) {
    // Sizes below 3 divide by 1, so an empty or one-pixel desktop never divides by zero or a
    // negative number.
    const std::int64_t divisor = tamanho >= 3 ? tamanho - 1 : 1;
    const std::int64_t n = (pixel - origem) * 65535 / divisor;  // truncates toward zero
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, 65535));
}

}  // namespace

std::string ErroInjecao::texto() const {
    return "SendInput injetou " + std::to_string(injetados) + "/" + std::to_string(solicitados) +
           " eventos";
}

std::pair<std::int32_t, std::int32_t> normalizar_posicao(std::uint16_t x, std::uint16_t y,
                                                         const std::optional<RetanguloMonitor>& m,
                                                         const DesktopVirtual& desktop) {
    if (!m)
        return {x, y};
    // The range splits into as many equal slices as the monitor has pixels, one slice per
    // pixel: the page sends the slice under the pointer, so every pixel, the last column
    // and row included, is reached exactly, whatever size the picture is shown at.
    const std::int64_t w = std::max<std::int64_t>(std::int64_t{m->right} - m->left, 0);
    const std::int64_t h = std::max<std::int64_t>(std::int64_t{m->bottom} - m->top, 0);
    // With a monitor from 1920 to 3840, x = 32768 gives 1920 + 960 = 2880 and x = 65535 gives
    // 3839, never the exclusive right edge. An empty or inverted rectangle has w = 0 and gives
    // left.
    const std::int64_t px = m->left + std::int64_t{x} * w / 65536;
    const std::int64_t py = m->top + std::int64_t{y} * h / 65536;
    return {normalizar_eixo(px, desktop.x, desktop.largura),
            normalizar_eixo(py, desktop.y, desktop.altura)};
}

InjetorInput::InjetorInput(std::shared_ptr<SaidaInput> saida,
                           std::optional<RetanguloMonitor> monitor)
    : monitor_(monitor), saida_(std::move(saida)) {}

// The moved-from injector ends with no sink and empty lists, so its destructor releases nothing.
// The warning limiters are not carried over and start afresh.
InjetorInput::InjetorInput(InjetorInput&& o) noexcept
    : teclas_(std::move(o.teclas_)),
      botoes_(std::move(o.botoes_)),
      monitor_(o.monitor_),
      saida_(std::move(o.saida_)) {
    o.teclas_.clear();
    o.botoes_.clear();
}

InjetorInput::~InjetorInput() {
    if (!saida_)
        return;
    if (auto r = liberar_tudo(); !r)
        log::error(kAlvo, "falha ao liberar input no drop",
                   {log::exibir("erro", r.error().texto())});
}

// A missing sink counts as zero injected, so a non-empty batch then fails instead of being dropped
// in silence.
ResultadoInjecao InjetorInput::enviar(std::span<const EventoInput> eventos) {
    const std::uint32_t injetados = saida_ ? saida_->enviar(eventos) : 0;
    if (injetados != eventos.size())
        return std::unexpected(ErroInjecao{eventos.size(), injetados});
    return {};
}

ResultadoInjecao InjetorInput::injetar(const input_proto::MensagemInput& mensagem) {
    namespace ip = input_proto;
    auto mover = [&](std::uint16_t x, std::uint16_t y) -> ResultadoInjecao {
        // Asked for at each move, so the mapping uses the geometry the sink reports at that
        // moment; without a monitor it is not needed.
        const DesktopVirtual d = monitor_ && saida_ ? saida_->desktop_virtual() : DesktopVirtual{};
        const auto [nx, ny] = normalizar_posicao(x, y, monitor_, d);
        const EventoInput e =
            EventoMouse{nx, ny, 0, MOUSE_MOVE | MOUSE_ABSOLUTE | MOUSE_VIRTUALDESK};
        return enviar({&e, 1});
    };
    return std::visit(
        [&](const auto& m) -> ResultadoInjecao {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ip::MouseMove> || std::is_same_v<T, ip::PointerMove>) {
                return mover(m.x, m.y);
            } else if constexpr (std::is_same_v<T, ip::MouseButton>) {
                if (m.button >= kBotoes.size())
                    return {};  // the decoder never yields one; nothing to press
                const EventoInput e = evento_botao(m.button, m.down);
                auto r = enviar({&e, 1});
                // A failed press is not recorded, and a failed release stays recorded, so
                // liberar_tudo() will still send it. A repeated press is sent again but listed
                // once.
                if (r) {
                    auto it = std::find(botoes_.begin(), botoes_.end(), m.button);
                    if (m.down && it == botoes_.end())
                        botoes_.push_back(m.button);
                    else if (!m.down && it != botoes_.end())
                        botoes_.erase(it);
                }
                return r;
            } else if constexpr (std::is_same_v<T, ip::MouseWheel>) {
                // Both axes travel in one batch, and an axis with no movement gets no record.
                std::array<EventoInput, 2> ev;
                std::size_t n = 0;
                if (m.dv != 0)
                    ev[n++] = EventoMouse{0, 0, m.dv, MOUSE_WHEEL};
                if (m.dh != 0)
                    ev[n++] = EventoMouse{0, 0, m.dh, MOUSE_HWHEEL};
                if (n == 0)
                    return {};
                return enviar({ev.data(), n});
            } else if constexpr (std::is_same_v<T, ip::Key>) {
                const EventoInput e = evento_tecla(m.scancode, m.down, m.ext);
                auto r = enviar({&e, 1});
                if (r) {
                    // The ext flag is part of the identity: two keys sharing a scan code are held
                    // and released separately. Repeated presses keep the key's first place in the
                    // list.
                    const TeclaPressionada t{m.scancode, m.ext};
                    if (m.down) {
                        if (std::find(teclas_.begin(), teclas_.end(), t) == teclas_.end())
                            teclas_.push_back(t);
                    } else {
                        std::erase(teclas_, t);
                    }
                }
                return r;
            } else if constexpr (std::is_same_v<T, ip::ClipboardText>) {
                if (auto n = aviso_clipboard_.permitir(std::chrono::steady_clock::now()))
                    log::warn(
                        kAlvo,
                        "ClipboardText ainda não injetado (fluxo de clipboard em fase futura)",
                        {log::campo("suprimidos", *n)});
                return {};
            } else if constexpr (std::is_same_v<T, ip::SpecialAction>) {
                if (auto n = aviso_especial_.permitir(std::chrono::steady_clock::now()))
                    log::warn(
                        kAlvo, "ação especial ainda não injetada (SendSAS na Fase 9)",
                        {log::campo("acao", ip::nome_acao(m.acao)), log::campo("suprimidos", *n)});
                return {};
            } else {
                return {};  // InputPing: never injected
            }
        },
        mensagem);
}

ResultadoInjecao InjetorInput::liberar_tudo() {
    std::vector<EventoInput> ev;
    ev.reserve(teclas_.size() + botoes_.size());
    for (const auto& t : teclas_)
        ev.push_back(evento_tecla(t.scancode, false, t.ext));
    for (auto b : botoes_)
        ev.push_back(evento_botao(b, false));
    // With nothing held the sink is not called, so repeated calls are harmless.
    if (ev.empty())
        return {};
    auto r = enviar(ev);
    // A short count does not tell which releases landed, so both lists stay whole and the next
    // call sends them all again.
    if (r) {
        teclas_.clear();
        botoes_.clear();
    }
    return r;
}

}  // namespace telvix::input
