#pragma once
// The page's update commands and the real surroundings of an installation.
#include "lib/comandos.hpp"
#include "update/atualizacao.hpp"

#include <boost/asio/awaitable.hpp>

namespace telvix::app {

// Starts the installer elevated through pkexec (`pkexec` replaces the one found in PATH), its
// parameters split at spaces. A refused authentication is a declined elevation.
std::expected<void, FalhaLancamento> lancar_instalador_elevado(
    const std::filesystem::path& caminho, std::string_view parametros,
    std::optional<std::filesystem::path> pkexec = std::nullopt);

// The installation as this process runs it: the shell, the states, the platform's launcher.
AmbienteInstalacao ambiente_instalacao_real(Aplicacao& app);

// {"versao": ...} when a newer release is published, else null.
boost::asio::awaitable<RespostaComando> comando_verificar_atualizacao(ChamadaComando c);
// Installs in mode Assistida; rejects with the error's text.
boost::asio::awaitable<RespostaComando> comando_instalar_atualizacao(ChamadaComando c);

}  // namespace telvix::app
