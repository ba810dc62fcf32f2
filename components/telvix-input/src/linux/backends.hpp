#pragma once
// The two back ends of the injection sink and of the input lock. The public functions
// (escolha_sessao.cpp) pick one by the kind of the running session.
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/saida_sistema.hpp>

namespace telvix::input {

namespace x11 {
Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema(const std::string& nome);
std::vector<RetanguloMonitor> listar_monitores(const std::string& nome);
std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema(const std::string& nome);
}  // namespace x11

namespace wayland {
Resultado<std::shared_ptr<SaidaInput>> criar_saida_sistema();
std::vector<RetanguloMonitor> listar_monitores();
std::unique_ptr<BloqueioEntrada> criar_bloqueio_sistema();
}  // namespace wayland

}  // namespace telvix::input
