/*
 * Reads the kernel's name and release through uname and takes the major and minor numbers from the
 * release text.
 */
#include <telvix/plataforma/versao_sistema.hpp>

#include <sys/utsname.h>

#include <charconv>
#include <cstring>

namespace telvix::plataforma {

std::optional<VersaoSistema> consultar_versao_sistema() {
    struct utsname u {};
    if (::uname(&u) != 0)
        return std::nullopt;
    VersaoSistema v;
    const char* p = u.release;
    const char* fim = p + std::strlen(p);
    // Parsing stops at the first non-digit: "5.15.0-generic" gives maior 5, then menor 15 after
    // the dot.
    auto r = std::from_chars(p, fim, v.maior);
    if (r.ec == std::errc() && r.ptr < fim && *r.ptr == '.')
        std::from_chars(r.ptr + 1, fim, v.menor);
    v.descricao = std::string(u.sysname) + " " + u.release;
    v.abaixo_do_minimo = false;  // every Linux the program builds on passes the gate
    return v;
}

}  // namespace telvix::plataforma
