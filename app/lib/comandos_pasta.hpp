#pragma once
// The commands on the folder for received files: the client picks it in the folder dialog,
// or it is read and set directly.
#include "lib/comandos.hpp"

#include <telvix/plataforma/seletor_pasta.hpp>
#include <telvix/plataforma/shell.hpp>

namespace telvix::app {

asio::awaitable<RespostaComando> comando_escolher_pasta_cliente(ChamadaComando chamada);

// The screen rectangle of a window from its outer position and size: a negative size counts
// as 0 and a sum beyond the largest 32-bit value is held there; (0, 0, 0, 0) when the window
// could not be read.
plataforma::RetanguloTela retangulo_da_janela(
    const Resultado<plataforma::GeometriaJanela>& geometria);
// The current folder as text; null when no folder can be determined.
RespostaComando comando_pasta_transferencia_atual(ChamadaComando& chamada);
// Validates and stores `caminho`; the stored folder, or the validation's text.
RespostaComando comando_definir_destino_transferencia(ChamadaComando& chamada);

}  // namespace telvix::app
