#pragma once
// The command bridge: the 36 named commands that the page invokes with a JSON object of
// arguments. Each command is one row of the catalogue (comandos_catalogo.cpp): its name, the
// thread it runs on, the arguments it reads and its body. The dispatcher reads and checks the
// arguments before the body runs; a body therefore gets them already typed.
//
// A body has the signature CorpoUi (runs on the UI thread and answers before it returns) or
// CorpoTarefa (a coroutine on the shared runtime).
#include "desktop/aplicacao.hpp"

#include <telvix/core/erro.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/plataforma/shell.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvix::app {

enum class ExecucaoComando { Ui, Tarefa };

enum class TipoArgumento { Texto, Booleano, Inteiro, TextoOpcional, Objeto };

struct ArgumentoComando {
    std::string_view chave;
    TipoArgumento tipo;
};

// The arguments of one invocation, read and checked against the command's list.
class Argumentos {
  public:
    const std::string& texto(std::string_view chave) const;
    bool booleano(std::string_view chave) const;
    std::uint64_t inteiro(std::string_view chave) const;
    std::optional<std::string> texto_opcional(std::string_view chave) const;
    const nlohmann::json& objeto(std::string_view chave) const;

    void definir(std::string_view chave, nlohmann::json valor) {
        valores_[std::string(chave)] = std::move(valor);
    }

  private:
    const nlohmann::json& valor(std::string_view chave) const;
    std::map<std::string, nlohmann::json, std::less<>> valores_;
};

// What a body receives: the application handle, its arguments and the calling window.
struct ChamadaComando {
    Aplicacao& app;
    Argumentos args;
    std::string janela;
};

// A value resolves the invocation with its JSON form; an error rejects it with its text.
using RespostaComando = Resultado<nlohmann::json>;
using CorpoUi = RespostaComando (*)(ChamadaComando& chamada);
using CorpoTarefa = asio::awaitable<RespostaComando> (*)(ChamadaComando chamada);

struct Comando {
    std::string_view nome;
    ExecucaoComando execucao;
    std::span<const ArgumentoComando> argumentos;
    CorpoUi corpo_ui = nullptr;
    CorpoTarefa corpo_tarefa = nullptr;
};

// The 35 commands, in catalogue order.
std::span<const Comando> catalogo_comandos();

// Exact, byte-for-byte lookup; null for an unknown name.
const Comando* buscar_comando(std::string_view nome);

// Reads a command's arguments from the page's payload (nullopt: the page sent raw bytes).
// Errors carry the bridge's English rejection texts.
Resultado<Argumentos> ler_argumentos(const Comando& comando,
                                     const std::optional<nlohmann::json>& carga);

// The shell's command handler. True when the name is one of the 35 commands: the invocation
// is then answered (at once for a UI command, by the task for a task command). False for an
// unknown name, leaving the invocation unanswered for the shell to reject.
bool despachar_comando(Aplicacao& app, plataforma::Invocacao& invocacao);

}  // namespace telvix::app
