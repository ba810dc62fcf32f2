/*
 * Builds the statistics message and sends it only when the count differs from the last one stored.
 */
#include "metricas/estatisticas_latencia.hpp"

namespace telvix::app {

std::string mensagem_latencia_stats(std::uint32_t perfil, std::uint64_t frames_pulados) {
    return nlohmann::json{
        {"t", "latencia_stats"}, {"perfil", perfil}, {"frames_pulados", frames_pulados}}
        .dump();
}

boost::asio::awaitable<void> EstatisticasLatencia::enviar_latencia_stats(
    bool pronto_recebido, std::uint64_t descartes_pre_encode, std::uint32_t perfil_latencia,
    EnviarControle enviar) {
    // On ready ticks, counts of 0, 3, 3 and 5 send only 3 and 5. Before ready, the stored count
    // stays untouched.
    if (!pronto_recebido || descartes_pre_encode == descartes_enviados_)
        co_return;
    descartes_enviados_ = descartes_pre_encode;
    co_await enviar(mensagem_latencia_stats(perfil_latencia, descartes_pre_encode));
}

}  // namespace telvix::app
