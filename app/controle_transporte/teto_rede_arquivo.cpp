/*
 * Passes reads and writes to the free functions with the held clock; unqualified names would find
 * these members.
 */
#include "controle_transporte/teto_rede_arquivo.hpp"

#include "lib/teto_rede.hpp"

namespace telvix::app {

std::optional<std::uint8_t> TetoRedeArquivo::ler_teto_rede() {
    return ::telvix::app::ler_teto_rede(relogio_);
}

void TetoRedeArquivo::gravar_teto_rede(std::uint8_t nivel) {
    ::telvix::app::gravar_teto_rede(nivel, relogio_);
}

}  // namespace telvix::app
