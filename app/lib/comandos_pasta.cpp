#include "lib/comandos_pasta.hpp"

#include "transferencia/destino.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/runtime_compartilhado.hpp>

namespace telvix::app {

asio::awaitable<RespostaComando> comando_escolher_pasta_cliente(ChamadaComando chamada) {
    (void)chamada;
    // The shell does not give the calling window's screen rectangle; the dialog then places
    // itself as for an unusable rectangle.
    const plataforma::RetanguloTela retangulo{};
    auto inicial = pasta_downloads_padrao();
    auto [tx, rx] = criar_fila<plataforma::ResultadoSeletor>(1);
    runtime_compartilhado().bloqueante(
        "escolher_pasta_recebidos", [tx, retangulo, inicial = std::move(inicial)]() mutable {
            (void)tx.try_send(escolher_pasta_recebidos(retangulo, inicial));
        });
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
