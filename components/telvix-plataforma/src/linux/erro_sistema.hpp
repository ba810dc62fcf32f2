#pragma once
// The system's error text for an errno value, with the code in parentheses.
#include <telvix/core/erro.hpp>

#include <cstring>
#include <string>

namespace telvix::plataforma::linux_ {

inline std::string texto_errno(int e) {
    char buf[256];
    const char* m = ::strerror_r(e, buf, sizeof buf);  // GNU variant
    return std::string(m) + " (os error " + std::to_string(e) + ")";
}

inline Erro erro_errno(int e) {
    return Erro(texto_errno(e));
}

inline Erro erro_errno(std::string_view passo, int e) {
    return Erro(std::string(passo) + ": " + texto_errno(e));
}

}  // namespace telvix::plataforma::linux_
