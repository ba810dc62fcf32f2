/*
 * Serves the commands that pick, read and set the folder for received files. Picking is a
 * coroutine: it measures the calling window, runs the dialog as a blocking task, awaits the result
 * on a queue and lets concluir_escolha_pasta finish the choice. The other two answer at once.
 */
#include "lib/comandos_pasta.hpp"

#include "transferencia/destino.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/runtime_compartilhado.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace telvix::app {

plataforma::RetanguloTela retangulo_da_janela(
    const Resultado<plataforma::GeometriaJanela>& geometria) {
    if (!geometria)
        return {};
    // Adds in 64 bits because the 32-bit sum could overflow: 2147483000 + 1000 is held at
    // 2147483647. No lower bound is needed, as the size added is never negative.
    auto somar = [](std::int32_t inicio, std::int32_t tamanho) {
        const std::int64_t s = static_cast<std::int64_t>(inicio) + std::max(tamanho, 0);
        return static_cast<std::int32_t>(
            std::min<std::int64_t>(s, std::numeric_limits<std::int32_t>::max()));
    };
    return {geometria->x, geometria->y, somar(geometria->x, geometria->largura),
            somar(geometria->y, geometria->altura)};
}

// The call is taken by value so that the coroutine keeps its own copy across the co_await.
asio::awaitable<RespostaComando> comando_escolher_pasta_cliente(ChamadaComando chamada) {
    // The dialog is centred on the window that asked for it.
    auto janela = chamada.app.shell().janela(chamada.janela);
    const auto retangulo = retangulo_da_janela(
        janela ? janela->geometria() : Resultado<plataforma::GeometriaJanela>(falha("sem janela")));
    auto inicial = pasta_downloads_padrao();
    // One slot is enough: the task sends a single result, so try_send cannot find the queue full.
    auto [tx, rx] = criar_fila<plataforma::ResultadoSeletor>(1);
    runtime_compartilhado().bloqueante(
        "escolher_pasta_recebidos", [tx, retangulo, inicial = std::move(inicial)]() mutable {
            (void)tx.try_send(escolher_pasta_recebidos(retangulo, inicial));
        });
    // Gives up this coroutine's own sender. The task then holds the last one, and if it ends
    // without sending, recv returns nothing instead of waiting forever.
    tx = {};
    auto escolha = co_await rx.recv();
    if (!escolha)
        co_return falha("seletor: a tarefa do seletor terminou sem resultado");
    co_return concluir_escolha_pasta(*escolha, destino_transferencia(), pasta_gravavel);
}

RespostaComando comando_pasta_transferencia_atual(ChamadaComando& chamada) {
    (void)chamada;
    auto pasta = pasta_downloads_padrao();
    if (!pasta)
        return nlohmann::json(nullptr);
    return nlohmann::json(pasta->string());
}

RespostaComando comando_definir_destino_transferencia(ChamadaComando& chamada) {
    auto r = validar_pasta_destino(chamada.args.texto("caminho"));
    if (!r)
        return std::unexpected(r.error());
    return nlohmann::json(*r);
}

}  // namespace telvix::app
