#pragma once
// The elevated input helper's main routine (subsystem 7), run by helper mode on a
// single-thread runtime on the main thread. It always completes; its failures end it early
// without reaching the caller. No logger is installed in helper mode.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace telvix::app {

boost::asio::awaitable<void> laco_ajudante_input(std::string nome_pipe,
                                                 std::optional<std::uint32_t> host_pid);

}  // namespace telvix::app
