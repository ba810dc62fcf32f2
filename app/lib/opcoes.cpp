/*
 * Searches argument lists for options and parses the host process id. The forms without a list use
 * the arguments recorded for the process, so those must be registered first.
 */
#include "lib/opcoes.hpp"

#include <telvix/plataforma/processo.hpp>

#include <algorithm>

namespace telvix::app {

std::optional<std::string> valor_da_opcao(std::string_view opcao,
                                          std::span<const std::string> argumentos) {
    auto it = std::find(argumentos.begin(), argumentos.end(), opcao);
    // An option in last place has no value. Otherwise the next argument is returned unchecked,
    // even when it starts with "--".
    if (it == argumentos.end() || std::next(it) == argumentos.end())
        return std::nullopt;
    return *std::next(it);
}

bool tem_opcao(std::string_view opcao, std::span<const std::string> argumentos) {
    return std::find(argumentos.begin(), argumentos.end(), opcao) != argumentos.end();
}

std::optional<std::string> valor_da_opcao(std::string_view opcao) {
    return valor_da_opcao(opcao, plataforma::argumentos_processo());
}

bool tem_opcao_atender() {
    return tem_opcao("--atender", plataforma::argumentos_processo());
}

std::optional<std::uint32_t> interpretar_host_pid(std::optional<std::string_view> valor) {
    if (!valor)
        return std::nullopt;
    std::string_view v = *valor;
    if (v.starts_with('+'))
        v.remove_prefix(1);
    // Catches both an empty value and a lone "+".
    if (v.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so n is at most 4294967295 before the next multiplication and
        // 64 bits cannot overflow; 4294967296 is refused at its last digit.
        if (n > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

}  // namespace telvix::app
