#include "atualizacao_automatica/tarefa_atualizacao_automatica.hpp"

namespace telvix::app {

std::optional<std::string> verificar_marca_atualizacao() {
    return std::nullopt;
}

asio::awaitable<void> tarefa_atualizacao_automatica(Aplicacao&, std::optional<std::string>) {
    co_return;
}

}  // namespace telvix::app
