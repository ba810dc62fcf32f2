#pragma once
// The client's command that picks the folder for received files in the folder dialog.
#include "lib/comandos.hpp"

namespace telvix::app {

asio::awaitable<RespostaComando> comando_escolher_pasta_cliente(ChamadaComando chamada);

}  // namespace telvix::app
