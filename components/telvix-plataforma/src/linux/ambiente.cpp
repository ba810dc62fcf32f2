/*
 * Reads, sets and removes environment variables under one mutex, since getenv returns a pointer
 * into storage that a concurrent change could invalidate. The lock orders only callers of these
 * functions, not code that calls getenv or setenv directly.
 */
#include <telvix/plataforma/ambiente.hpp>

#include <cstdlib>
#include <mutex>
#include <string>

namespace telvix::plataforma {

namespace {
std::mutex g_ambiente;

// A NUL would cut the name short at c_str(), so "A\0B" would act on "A"; '=' separates name from
// value.
bool nome_aceitavel(std::string_view nome) {
    return !nome.empty() && nome.find('=') == std::string_view::npos &&
           nome.find('\0') == std::string_view::npos;
}
}  // namespace

LeituraAmbiente ler_variavel_ambiente(std::string_view nome) {
    LeituraAmbiente r;
    if (!nome_aceitavel(nome))
        return r;
    std::string n(nome);
    std::lock_guard g(g_ambiente);
    const char* v = std::getenv(n.c_str());
    if (!v)
        return r;
    // Copied while the lock is held, because the pointer may not outlive the next change.
    std::string valor(v);
    if (!utf8_valido(valor)) {
        r.estado = LeituraAmbiente::Estado::Invalida;
        return r;
    }
    r.estado = LeituraAmbiente::Estado::Valor;
    r.valor = std::move(valor);
    return r;
}

void remover_variavel_ambiente(std::string_view nome) {
    if (!nome_aceitavel(nome))
        return;
    std::string n(nome);
    std::lock_guard g(g_ambiente);
    ::unsetenv(n.c_str());
}

bool definir_variavel_ambiente(std::string_view nome, std::string_view valor) {
    if (!nome_aceitavel(nome) || valor.find('\0') != std::string_view::npos)
        return false;
    std::string n(nome), v(valor);
    std::lock_guard g(g_ambiente);
    return ::setenv(n.c_str(), v.c_str(), 1) == 0;
}

}  // namespace telvix::plataforma
