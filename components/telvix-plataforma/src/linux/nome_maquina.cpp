/*
 * Reads the host name from the system and gives it back only when it is valid UTF-8, otherwise
 * nothing.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/nome_maquina.hpp>

#include <unistd.h>

#include <climits>

namespace telvix::plataforma {

std::optional<std::string> nome_maquina() {
    // The final zero byte is never offered to gethostname, so the text stays terminated.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return std::nullopt;
    std::string nome(buf);
    if (!utf8_valido(nome))
        return std::nullopt;
    return nome;
}

}  // namespace telvix::plataforma
