#pragma once
// The command line. Options are matched as whole arguments, exactly and case-sensitively,
// anywhere in the argument list (the program path included); an option's value is the
// argument right after its first occurrence.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvix::app {

std::optional<std::string> valor_da_opcao(std::string_view opcao,
                                          std::span<const std::string> argumentos);
bool tem_opcao(std::string_view opcao, std::span<const std::string> argumentos);

// Over the process's recorded arguments.
std::optional<std::string> valor_da_opcao(std::string_view opcao);
bool tem_opcao_atender();

// The value of `--host-pid`: digits only with one optional leading "+", no other sign, no
// spaces, at most 4294967295. Anything else (or nothing) gives no host pid.
std::optional<std::uint32_t> interpretar_host_pid(std::optional<std::string_view> valor);

}  // namespace telvix::app
