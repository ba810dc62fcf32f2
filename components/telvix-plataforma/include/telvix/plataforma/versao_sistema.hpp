#pragma once
// The running system's version, for the start-up version gate.
#include <optional>
#include <string>

namespace telvix::plataforma {

struct VersaoSistema {
    unsigned maior = 0;
    unsigned menor = 0;
    std::string descricao;          // e.g. "Linux 6.1.0-18-amd64"
    bool abaixo_do_minimo = false;  // the program refuses to run on this version
};

// Nothing when the system cannot be asked (start-up then goes on as on a supported version).
// Linux (uname): always at or above the minimum.
std::optional<VersaoSistema> consultar_versao_sistema();

// The rule of the Windows back end: major version 9 or lower is refused (10 and 11 pass).
constexpr bool windows_abaixo_do_minimo(unsigned maior) {
    return maior <= 9;
}

}  // namespace telvix::plataforma
