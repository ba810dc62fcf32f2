#include "host/cursor.hpp"

#include "host/controle_mensagens.hpp"

#include <algorithm>

namespace telvix::app {

namespace {
std::uint16_t limitar(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}
}  // namespace

std::optional<PosicaoNormalizada> normalizar_cursor(PontoTela p, const captura::Retangulo& r) {
    const std::int64_t x = p.x, y = p.y;
    const std::int64_t larg = std::int64_t{r.direita} - r.esquerda - 1;
    const std::int64_t alt = std::int64_t{r.base} - r.topo - 1;
    if (!(r.topo <= y && y < r.base && r.esquerda <= x && x < r.direita && alt > 0 && larg > 0))
        return std::nullopt;
    // The centre of the pointer's pixel, as the agent's page sends a point (the first whole
    // position at or after it, over one equal slice of 0..65535 per pixel): the arrow drawn
    // there is where a click lands on this very pixel.
    const auto centro = [](std::int64_t d, std::int64_t tamanho) {
        return limitar(((2 * d + 1) * 65536 + 2 * tamanho - 1) / (2 * tamanho));
    };
    return PosicaoNormalizada{centro(x - r.esquerda, larg + 1), centro(y - r.topo, alt + 1)};
}

std::optional<std::string> EstadoCursor::ocultar() {
    if (!visivel_)
        return std::nullopt;
    visivel_ = false;
    ultima_.reset();
    return std::string(MENSAGEM_CURSOR_OCULTO);
}

std::optional<std::string> EstadoCursor::passo(bool conectado, std::optional<PontoTela> ponteiro,
                                               const captura::Retangulo& r) {
    if (!conectado)
        return ocultar();
    if (!ponteiro)
        return std::nullopt;  // unreadable: this tick changes nothing
    auto pos = normalizar_cursor(*ponteiro, r);
    if (!pos)
        return ocultar();
    if (visivel_ && ultima_ == *pos)
        return std::nullopt;
    ultima_ = *pos;
    visivel_ = true;
    return mensagem_cursor(pos->x, pos->y);
}

boost::asio::awaitable<void> laco_cursor(LigacoesCursor ligacoes, Relogio& relogio) {
    EstadoCursor estado;
    auto proximo = relogio.agora();
    for (;;) {
        const bool conectado = ligacoes.conectado->load();
        std::optional<PontoTela> ponteiro;
        if (conectado)
            ponteiro = ligacoes.ler_cursor();
        if (auto msg = estado.passo(conectado, ponteiro, ligacoes.retangulo->ler()))
            (void)co_await ligacoes.enviar_controle(std::move(*msg));
        // Ticks missed behind a slow send are skipped, not caught up.
        proximo += kPeriodoCursor;
        const auto agora = relogio.agora();
        if (proximo <= agora)
            proximo = agora + kPeriodoCursor;
        co_await relogio.dormir(proximo - agora);
    }
}

}  // namespace telvix::app
