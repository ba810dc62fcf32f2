#pragma once
// The session's own hooks: the input path with the session's injector. The "input" and
// "pointer" channels go through CaminhoInput to the injector on its own thread; it follows
// the captured monitor and releases every held key and button on a monitor change, when the
// agent can no longer be heard, and at the session's end.
#include "host/caminho_input.hpp"
#include "host/ganchos_sessao.hpp"

#include <telvix/input/injetor.hpp>

#include <functional>
#include <memory>

namespace telvix::app {

// Builds the injection sink; called once per session, on its injection thread. Null when
// injection is unavailable (the session goes on without it).
using CriarSaidaInput = std::function<std::shared_ptr<input::SaidaInput>()>;

input::RetanguloMonitor retangulo_injecao(const captura::Retangulo& r);

class GanchosHost : public GanchosSessao {
  public:
    // `trava` and `ajudante`: the routes that take input before the session's injector.
    GanchosHost(ContextoSessao contexto, CriarSaidaInput criar_saida, RotaInput trava = {},
                RotaInput ajudante = {});

    boost::asio::awaitable<void> input(transport::ItemInput item) override;
    boost::asio::awaitable<void> monitor_trocado(const captura::Retangulo& r) override;
    boost::asio::awaitable<void> soltar_input() override;
    void encerrar() override;

    // Ctrl+V, down and up, through the same routes as the agent's input.
    boost::asio::awaitable<void> colar();

    // Waits until the injection thread has handled what it was given (tests).
    void aguardar_injecoes() { caminho_.aguardar_injecoes(); }

  private:
    static DependenciasCaminhoInput dependencias(const ContextoSessao& c, CriarSaidaInput saida,
                                                 RotaInput trava, RotaInput ajudante);
    CaminhoInput caminho_;
};

// The hooks factory for AmbienteHost::criar_ganchos.
CriarGanchosSessao fabrica_ganchos_host(CriarSaidaInput criar_saida);

}  // namespace telvix::app
