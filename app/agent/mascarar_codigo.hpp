#pragma once
#include <string>
#include <string_view>

namespace telvix::app {
// "***" followed by the last three characters: the code itself never reaches the log.
std::string mascarar_codigo(std::string_view codigo);
}  // namespace telvix::app
