#pragma once
// What the agent and the client's window are told about control of the desktop. A desktop that
// shares its screen through its own dialog lets the person leave control off: the session then
// goes on view only, and both sides are told so at once and plainly (not that a protected
// window holds the input); when the person allows control later, both are told that too.
#include "metricas/ligacoes_sessao.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

namespace telvix::app {

// Whether the agent's input can act on the desktop: none where the question does not arise
// (the desktop takes input without asking the person).
using LerControleRemoto = std::function<std::optional<bool>()>;

class AvisoControleRemoto {
  public:
    AvisoControleRemoto(LerControleRemoto ler, EnviarControle enviar,
                        std::function<void(std::string_view, const nlohmann::json&)> emitir);

    // The session started: the client's window learns that it is view only.
    void no_inicio();
    // The agent's "pronto": the agent learns that it is view only.
    boost::asio::awaitable<void> no_pronto();
    // Every 1 s tick: a change is told to the client's window, and to the agent once ready.
    boost::asio::awaitable<void> no_tick(bool pronto);

  private:
    std::optional<bool> ler() const;

    LerControleRemoto ler_;
    EnviarControle enviar_;
    std::function<void(std::string_view, const nlohmann::json&)> emitir_;
    std::optional<bool> visto_;  // the state both sides were last told
};

}  // namespace telvix::app
