/*
 * Shortens a connection code for logging: "123456" becomes "***456".
 */
#include "agent/mascarar_codigo.hpp"

namespace telvix::app {
std::string mascarar_codigo(std::string_view codigo) {
    std::string r = "***";
    r += codigo.size() <= 3 ? codigo : codigo.substr(codigo.size() - 3);
    return r;
}
}  // namespace telvix::app
