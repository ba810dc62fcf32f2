// STUB: the elevated input helper belongs to another issue (subsystem 7), which replaces
// this file with the real loop. Until then helper mode starts and ends at once.
#include "elevacao/ajudante_input.hpp"

namespace telvix::app {

boost::asio::awaitable<void> laco_ajudante_input(std::string, std::optional<std::uint32_t>) {
    co_return;
}

}  // namespace telvix::app
