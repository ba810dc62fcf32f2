#pragma once
// The session's hooks for exclusive control and administrator access: "exclusivo", "pulso" and
// "solicitar_admin", the client's answer and release, the 1 s watch and the session's end go
// to ControleExclusivo; its two input routes sit in front of the session's injector. The
// whole chain of a live session (files and clipboard, then these, then the input path) is
// assembled here too.
#include "host/ganchos_arquivos.hpp"
#include "host/ganchos_host.hpp"
#include "host/ganchos_sessao.hpp"
#include "trava/controle_exclusivo.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

namespace telvix::app {

struct ServicosExclusivo {
    // Carries the wait for each helper start's outcome.
    boost::asio::any_io_executor executor;
    std::function<std::expected<TravaLocal, std::uint32_t>(std::optional<input::RetanguloMonitor>)>
        iniciar_trava;
    // Starts the elevated helper for the session; its one outcome goes to `resultado`.
    std::function<Remetente<RegistroAjudante>(std::string sessao_id, input::RetanguloMonitor,
                                              Remetente<bool> resultado)>
        iniciar_ajudante;
    std::function<bool()> desktop_entrada_acessivel;
    std::function<bool()> sessao_grafica_perdida;
    std::function<void()> janela_no_topo;
    // The client's answer to the administrator request goes to this session.
    std::function<void(const Uuid& sessao)> marcar_pedido_admin;
};

// The inner hooks, built with the routes that take input before the session's injector.
using CriarGanchosComRotas =
    std::function<std::shared_ptr<GanchosSessao>(RotaInput trava, RotaInput ajudante)>;

std::shared_ptr<GanchosSessao> envolver_ganchos_exclusivo(
    const ContextoSessao& contexto, ServicosExclusivo servicos,
    const CriarGanchosComRotas& criar_interno);

// A live session's hooks: files and clipboard, exclusive control, then the input path with
// the session's injector; the paste of the agent's clipboard text goes through the input
// path's routes.
std::shared_ptr<GanchosSessao> montar_ganchos_sessao(const ContextoSessao& contexto,
                                                     CriarSaidaInput criar_saida,
                                                     ServicosExclusivo exclusivo,
                                                     ServicosArquivos arquivos);

}  // namespace telvix::app
