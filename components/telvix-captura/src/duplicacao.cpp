/*
 * Gives a caller frames instead of change notices: it waits for one event and, when the image
 * changed, copies the picture at once and returns that copy; other events pass through as they
 * came.
 */
#include <telvix/captura/duplicacao.hpp>

namespace telvix::captura {

ResultadoCaptura<std::optional<EventoDuplicacao>> DuplicacaoDxgi::proximo_quadro(
    std::chrono::nanoseconds espera) {
    auto e = proximo_evento(espera);
    if (!e)
        return std::unexpected(e.error());
    if (!*e)
        return std::nullopt;
    return std::visit(
        [this](auto&& v) -> ResultadoCaptura<std::optional<EventoDuplicacao>> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ImagemAlterada>) {
                auto q = capturar_quadro();
                if (!q)
                    return std::unexpected(q.error());
                // No picture came of the notice, so the caller sees what an elapsed wait gives.
                if (!*q)
                    return std::nullopt;
                return EventoDuplicacao(std::move(**q));
            } else {
                return EventoDuplicacao(std::move(v));
            }
        },
        std::move(**e));
}

}  // namespace telvix::captura
