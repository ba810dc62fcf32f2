/*
 * Shared arithmetic between input records and a desktop's own units: positions become pixels,
 * monitor rectangles one box, flags a button action and wheel deltas whole clicks. Only the wheel
 * counter keeps state between calls; the rest depends on its arguments alone.
 */
#include "registro_para_desktop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvix::input {

namespace {

constexpr std::int32_t kPassoRoda = 120;

}  // namespace

std::int32_t pixel_absoluto(std::int32_t n, std::int32_t origem, std::int32_t tamanho) {
    // The last pixel is `tamanho - 1` steps from the first: with 1920, 32768 gives 959.51, rounded
    // to 960.
    const double div = tamanho >= 3 ? tamanho - 1 : 1;
    return origem + static_cast<std::int32_t>(std::lround(double(n) * div / 65535.0));
}

std::optional<DesktopVirtual> caixa_dos_monitores(std::span<const RetanguloMonitor> monitores) {
    if (monitores.empty())
        return std::nullopt;
    // Inverted limits, so the first monitor replaces all four.
    std::int32_t l = std::numeric_limits<std::int32_t>::max(), t = l;
    std::int32_t r = std::numeric_limits<std::int32_t>::min(), b = r;
    for (const auto& m : monitores) {
        l = std::min(l, m.left);
        t = std::min(t, m.top);
        r = std::max(r, m.right);
        b = std::max(b, m.bottom);
    }
    // Left of the primary, -1920..0 beside 0..3840 gives left -1920 and width 5760.
    return DesktopVirtual{l, t, r - l, b - t};
}

std::optional<AcaoBotao> acao_botao(const EventoMouse& e) {
    struct Par {
        std::uint32_t flag;
        AcaoBotao acao;
    };
    // Only the X rows below use this; any value but XBUTTON2 counts as x1.
    const Botao x = e.dados == static_cast<std::int32_t>(XBUTTON2) ? Botao::x2 : Botao::x1;
    const Par pares[] = {
        {MOUSE_LEFTDOWN, {Botao::esquerdo, true}},
        {MOUSE_LEFTUP, {Botao::esquerdo, false}},
        {MOUSE_RIGHTDOWN, {Botao::direito, true}},
        {MOUSE_RIGHTUP, {Botao::direito, false}},
        {MOUSE_MIDDLEDOWN, {Botao::meio, true}},
        {MOUSE_MIDDLEUP, {Botao::meio, false}},
        {MOUSE_XDOWN, {x, true}},
        {MOUSE_XUP, {x, false}},
    };
    for (const auto& p : pares)
        if (e.flags & p.flag)
            return p.acao;
    return std::nullopt;
}

std::int32_t CliquesRoda::somar(std::int32_t delta) {
    resto_ += delta;
    const std::int32_t cliques = resto_ / kPassoRoda;  // toward zero: the remainder keeps its sign
    // Four deltas of -30 return 0, 0, 0, -1.
    resto_ -= cliques * kPassoRoda;
    return cliques;
}

}  // namespace telvix::input
