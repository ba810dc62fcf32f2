#pragma once
// The commands on the folder for received files: the client picks it in the folder dialog,
// or it is read and set directly.
#include "lib/comandos.hpp"

namespace telvix::app {

asio::awaitable<RespostaComando> comando_escolher_pasta_cliente(ChamadaComando chamada);
// The current folder as text; null when no folder can be determined.
RespostaComando comando_pasta_transferencia_atual(ChamadaComando& chamada);
// Validates and stores `caminho`; the stored folder, or the validation's text.
RespostaComando comando_definir_destino_transferencia(ChamadaComando& chamada);

}  // namespace telvix::app
