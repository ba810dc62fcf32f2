#pragma once
// The page's update commands and the real surroundings of an installation.
#include "lib/comandos.hpp"
#include "update/atualizacao.hpp"

#include <boost/asio/awaitable.hpp>

namespace telvix::app {

// Writes the update mark in the machine's data folder, now, from the running version.
void registrar_marca_maquina(const std::string& para, ModoAtualizacao modo);

// The installation as this process runs it: the shell, the states, the platform's launcher.
AmbienteInstalacao ambiente_instalacao_real(Aplicacao& app);

// {"versao": ...} when a newer release is published, else null.
boost::asio::awaitable<RespostaComando> comando_verificar_atualizacao(ChamadaComando c);
// Installs in mode Assistida; rejects with the error's text.
boost::asio::awaitable<RespostaComando> comando_instalar_atualizacao(ChamadaComando c);

}  // namespace telvix::app
