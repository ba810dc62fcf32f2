#pragma once
// The process's one structured logger. Lines look like
//   2026-12-17T01:02:03.123456Z  INFO telvix_app_lib: mensagem campo="texto" n=3
// Records below INFO are dropped before formatting; before instalar() every record is
// discarded. Safe to call from any thread at any time.
#include <chrono>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace telvix::log {

enum class Nivel { Trace, Debug, Info, Warn, Error };

struct Campo {
    std::string nome;
    std::string valor;  // already in its written form
};

// Text value: written in double quotes with quotes, backslashes and control characters escaped.
Campo texto(std::string_view nome, std::string_view valor);
// Display value (errors, paths): written bare.
Campo exibir(std::string_view nome, std::string_view valor);
inline Campo campo(std::string_view nome, std::string_view v) { return texto(nome, v); }
inline Campo campo(std::string_view nome, const std::string& v) { return texto(nome, v); }
inline Campo campo(std::string_view nome, const char* v) { return texto(nome, v); }
inline Campo campo(std::string_view nome, bool v) {
    return Campo{std::string(nome), v ? "true" : "false"};
}
template <std::integral I>
    requires(!std::same_as<I, bool>)
Campo campo(std::string_view nome, I v) {
    return Campo{std::string(nome), std::to_string(v)};
}
Campo campo(std::string_view nome, double v);

std::string escapar(std::string_view valor);

// The complete line (ending in '\n') of one record at the given UTC time.
std::string formatar_linha(std::chrono::system_clock::time_point quando, Nivel nivel,
                           std::string_view alvo, std::string_view mensagem,
                           std::initializer_list<Campo> campos);

bool habilitado(Nivel nivel);

void registrar(Nivel nivel, std::string_view alvo, std::string_view mensagem,
               std::initializer_list<Campo> campos = {});

inline void trace(std::string_view alvo, std::string_view m, std::initializer_list<Campo> c = {}) {
    registrar(Nivel::Trace, alvo, m, c);
}
inline void debug(std::string_view alvo, std::string_view m, std::initializer_list<Campo> c = {}) {
    registrar(Nivel::Debug, alvo, m, c);
}
inline void info(std::string_view alvo, std::string_view m, std::initializer_list<Campo> c = {}) {
    registrar(Nivel::Info, alvo, m, c);
}
inline void warn(std::string_view alvo, std::string_view m, std::initializer_list<Campo> c = {}) {
    registrar(Nivel::Warn, alvo, m, c);
}
inline void error(std::string_view alvo, std::string_view m, std::initializer_list<Campo> c = {}) {
    registrar(Nivel::Error, alvo, m, c);
}

// Receives each formatted line; called once per record while the logger's lock is held.
using Escritor = std::function<void(std::string_view linha)>;

// Installs the process logger. Fails (with the reason) when one is installed already.
// `relogio` replaces the system clock (tests).
bool instalar(Escritor escritor, std::string* erro = nullptr,
              std::function<std::chrono::system_clock::time_point()> relogio = {});

// Removes the logger; for tests only.
void desinstalar_para_testes();

}  // namespace telvix::log
