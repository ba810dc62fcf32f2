#pragma once
// The elevated input helper's main routine, run by helper mode on a single-thread runtime on
// the main thread. It connects back to the host's pipe, checks that the server is the host
// that started it, echoes the host's challenge, and then injects the records' input and
// switches the input lock for the host until the stream ends. Every way out releases what it
// held and gives the input back. It always completes; no logger is installed in helper mode.
#include <telvix/core/relogio.hpp>
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/injetor.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvix::app {

struct DependenciasAjudante {
    std::function<std::shared_ptr<input::SaidaInput>()> criar_saida;  // null: nothing injected
    std::function<std::unique_ptr<input::BloqueioEntrada>()> criar_bloqueio;
    // Whether the pipe's server process runs this executable.
    std::function<bool(std::uint32_t pid)> mesmo_executavel;
    Relogio* relogio = nullptr;  // the real clock when null
    int tentativas = 200;
    std::chrono::milliseconds pausa_tentativa{50};
    // A lock that hears no heartbeat for this long is given back, as the session's own lock
    // is, so the client never stays locked when the agent is gone.
    Relogio::Duracao prazo_pulso = std::chrono::seconds(10);
};

DependenciasAjudante dependencias_ajudante_reais();

boost::asio::awaitable<void> laco_ajudante_input(std::string nome_pipe,
                                                 std::optional<std::uint32_t> host_pid,
                                                 DependenciasAjudante deps);

boost::asio::awaitable<void> laco_ajudante_input(std::string nome_pipe,
                                                 std::optional<std::uint32_t> host_pid);

}  // namespace telvix::app
