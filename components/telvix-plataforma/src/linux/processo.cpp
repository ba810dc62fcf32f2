/*
 * Gives the program its own identity on Linux: process id, executable path and arguments, plus a
 * way to replace itself with another program. The paths come from /proc/self/exe. The arguments
 * come from what main registered or, without that, from /proc/self/cmdline, and are stored once
 * under a mutex.
 */
#include <telvix/plataforma/processo.hpp>

#include "erro_sistema.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace telvix::plataforma {

namespace {
// Guards both argument lists, including the moment each is filled.
std::mutex g_args;
// Each is set at most once and never changed afterwards, so references handed out stay valid.
std::optional<std::vector<std::string>>& args_registrados() {
    // Allocated once and not freed, so a reference handed out is still good while static objects
    // are being destroyed at exit.
    static auto* a = new std::optional<std::vector<std::string>>();
    return *a;
}
std::optional<std::vector<std::string>>& args_do_sistema() {
    static auto* a = new std::optional<std::vector<std::string>>();
    return *a;
}

// Splits at the NUL bytes and keeps empty arguments: "a\0\0b\0" gives "a", "" and "b". A last
// piece without its NUL is kept too; a file that cannot be read gives an empty list.
std::vector<std::string> ler_cmdline() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string tudo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < tudo.size()) {
        auto fim = tudo.find('\0', i);
        if (fim == std::string::npos)
            fim = tudo.size();
        r.emplace_back(tudo.substr(i, fim - i));
        i = fim + 1;
    }
    return r;
}
}  // namespace

std::uint32_t id_processo() {
    return static_cast<std::uint32_t>(::getpid());
}

Resultado<std::filesystem::path> caminho_executavel() {
    std::string buf(4096, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::unexpected(linux_::erro_errno(errno));
        // readlink cuts a long path without an error, so only a length below the buffer's proves
        // it whole. A full buffer is doubled (4096, 8192 and so on) and read again, up to 1 MiB.
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(buf);
        }
        if (buf.size() >= (1u << 20))
            return std::unexpected(linux_::erro_errno(ENAMETOOLONG));
        buf.resize(buf.size() * 2);
    }
}

Resultado<std::filesystem::path> caminho_programa_instalado() {
    auto exe = caminho_executavel();
    if (!exe)
        return exe;
    // Linux adds this to the link's text once the running file was removed or replaced, for
    // example by an update. Without it the path names the file now installed there.
    constexpr std::string_view APAGADO = " (deleted)";
    std::string s = exe->string();
    if (s.ends_with(APAGADO))
        s.resize(s.size() - APAGADO.size());
    return std::filesystem::path(s);
}

Resultado<void> substituir_processo(const std::filesystem::path& programa,
                                    const std::vector<std::string>& argumentos) {
    // execv wants writable char pointers, so they point into this copy, which must stay unchanged
    // while argv is in use.
    std::vector<std::string> copia = argumentos;
    if (copia.empty())
        copia.push_back(programa.string());
    std::vector<char*> argv;
    for (auto& a : copia)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(programa.c_str(), argv.data());
    // Reached only when execv failed; on success this code no longer exists in the process.
    return std::unexpected(linux_::erro_errno(errno));
}

void registrar_argumentos(int argc, const char* const* argv) {
    std::lock_guard g(g_args);
    auto& a = args_registrados();
    // The first registration wins; replacing the list would break references already returned.
    if (a)
        return;
    std::vector<std::string> v;
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        v.emplace_back(argv[i]);
    a = std::move(v);
}

const std::vector<std::string>& argumentos_processo() {
    std::lock_guard g(g_args);
    // Registered arguments come first. A call made before registration returns the system's list,
    // and that reference stays valid after a later registration.
    if (auto& a = args_registrados())
        return *a;
    auto& s = args_do_sistema();
    if (!s)
        s = ler_cmdline();
    return *s;
}

}  // namespace telvix::plataforma
