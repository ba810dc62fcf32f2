/*
 * Takes a command call from the page, finds it in the catalogue, checks its arguments against the
 * declared types and runs its body. A UI command runs and answers inside despachar_comando; a task
 * command is handed to the shared runtime with everything it needs, and answers later. Both paths
 * share ler_argumentos and responder, so bad arguments are rejected with the same texts. Bodies
 * then read the checked values through Argumentos, whose getters fall back to neutral values
 * instead of failing.
 */
#include "lib/comandos.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime_compartilhado.hpp>

#include <memory>

namespace telvix::app {

namespace {

using json = nlohmann::json;

// How the JSON reader describes a value it did not expect.
std::string descrever(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // The replace handler matters: by default dump throws on invalid UTF-8, and this text
            // is built while reporting another error.
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "unexpected value";
    }
}

std::string_view esperado(TipoArgumento t) {
    switch (t) {
        case TipoArgumento::Texto:
        case TipoArgumento::TextoOpcional:
            return "a string";
        case TipoArgumento::Booleano:
            return "a boolean";
        case TipoArgumento::Inteiro:
            return "u64";
        case TipoArgumento::Objeto:
            return "a map";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "a value";
}

// For key `id` of command `abrir`, the text is "invalid args `id` for command `abrir`: " followed
// by the detail.
std::string texto_invalido(const Comando& c, std::string_view chave, std::string detalhe) {
    return "invalid args `" + std::string(chave) + "` for command `" + std::string(c.nome) +
           "`: " + detalhe;
}

// Nothing when the value fits the type; otherwise the reader's description of the mismatch.
std::optional<std::string> conferir(const json& v, TipoArgumento tipo) {
    auto tipo_errado = [&] {
        return "invalid type: " + descrever(v) + ", expected " + std::string(esperado(tipo));
    };
    switch (tipo) {
        case TipoArgumento::Texto:
            if (v.is_string())
                return std::nullopt;
            return tipo_errado();
        case TipoArgumento::TextoOpcional:
            if (v.is_string() || v.is_null())
                return std::nullopt;
            return tipo_errado();
        case TipoArgumento::Booleano:
            if (v.is_boolean())
                return std::nullopt;
            return tipo_errado();
        case TipoArgumento::Objeto:
            if (v.is_object())
                return std::nullopt;
            return tipo_errado();
        case TipoArgumento::Inteiro:
            // Tested before is_number_integer, which is also true for unsigned values. What gets
            // past this is a signed integer, accepted from 0 up; -3 gives "invalid value: integer
            // `-3`, expected u64", and 1.5 falls through to the type error.
            if (v.is_number_unsigned())
                return std::nullopt;
            if (v.is_number_integer()) {
                if (v.get<std::int64_t>() >= 0)
                    return std::nullopt;
                return "invalid value: " + descrever(v) + ", expected u64";
            }
            return tipo_errado();
    }
    return tipo_errado();
}

void responder(plataforma::Resposta& resposta, const RespostaComando& r) {
    if (r)
        resposta.resolver(*r);
    else
        resposta.rejeitar(r.error().texto());
}

// One task command on its way: everything the task needs, owned by the task.
struct TarefaPendente {
    // Held by reference, so the application must outlive the task.
    Aplicacao& app;
    const Comando* comando;
    std::optional<json> carga;
    std::string janela;
    plataforma::Resposta resposta;
};

// Takes a plain pointer (and owns it from its first line): a coroutine parameter of class
// type built from a temporary is not safe with this compiler.
asio::awaitable<void> executar_tarefa(TarefaPendente* p) {
    // From here on the pending call is freed on every way out: the early rejection, the normal
    // end, or an exception from the body.
    std::unique_ptr<TarefaPendente> t(p);
    // `comando` and `carga` are read here, inside the task, so a task command with bad arguments
    // is still accepted by despachar_comando and rejected afterwards through its own answer
    // channel.
    auto args = ler_argumentos(*t->comando, t->carga);
    if (!args) {
        t->resposta.rejeitar(args.error().texto());
        co_return;
    }
    // The call is built as a named object and moved into the body: a temporary built in the
    // argument list of a coroutine call is destroyed twice by this compiler.
    ChamadaComando chamada{t->app, std::move(*args), std::move(t->janela)};
    auto r = co_await t->comando->corpo_tarefa(std::move(chamada));
    responder(t->resposta, r);
}

}  // namespace

const json& Argumentos::valor(std::string_view chave) const {
    // Static because a reference is returned. A missing key therefore reads as JSON null, which
    // the typed getters turn into an empty text, false, 0 or nothing.
    static const json nulo;
    auto it = valores_.find(chave);
    return it == valores_.end() ? nulo : it->second;
}

const std::string& Argumentos::texto(std::string_view chave) const {
    static const std::string vazio;
    const auto& v = valor(chave);
    // The reference points into the stored value, so it must not be used after this Argumentos is
    // gone.
    return v.is_string() ? v.get_ref<const std::string&>() : vazio;
}

bool Argumentos::booleano(std::string_view chave) const {
    const auto& v = valor(chave);
    return v.is_boolean() && v.get<bool>();
}

std::uint64_t Argumentos::inteiro(std::string_view chave) const {
    const auto& v = valor(chave);
    // True for signed and unsigned integers alike; negative ones were already refused by
    // `conferir` when the arguments came through ler_argumentos.
    return v.is_number_integer() ? v.get<std::uint64_t>() : 0;
}

std::optional<std::string> Argumentos::texto_opcional(std::string_view chave) const {
    const auto& v = valor(chave);
    if (v.is_string())
        return v.get<std::string>();
    return std::nullopt;
}

const json& Argumentos::objeto(std::string_view chave) const {
    return valor(chave);
}

const Comando* buscar_comando(std::string_view nome) {
    for (const auto& c : catalogo_comandos())
        if (c.nome == nome)
            return &c;
    return nullptr;
}

Resultado<Argumentos> ler_argumentos(const Comando& comando, const std::optional<json>& carga) {
    Argumentos args;
    // Walks the declared arguments, not the payload: extra keys are ignored, a command without
    // arguments accepts any payload, and the first problem found is the one reported.
    for (const auto& a : comando.argumentos) {
        if (!carga)
            return falha("command " + std::string(comando.nome) + " expected a value for key " +
                         std::string(a.chave) + " but the IPC call used a bytes payload");
        const bool objeto = carga->is_object();
        auto it = objeto ? carga->find(a.chave) : carga->end();
        // A payload that is not an object is treated as lacking the key, so optional texts are
        // still skipped and the other types are reported as missing.
        if (!objeto || it == carga->end()) {
            // The key is left unset, so texto_opcional gives nothing for it, just as it does for
            // an explicit null.
            if (a.tipo == TipoArgumento::TextoOpcional)
                continue;
            return falha("command " + std::string(comando.nome) + " missing required key " +
                         std::string(a.chave));
        }
        if (auto erro = conferir(*it, a.tipo))
            return falha(texto_invalido(comando, a.chave, std::move(*erro)));
        args.definir(a.chave, *it);
    }
    return args;
}

bool despachar_comando(Aplicacao& app, plataforma::Invocacao& inv) {
    const Comando* comando = buscar_comando(inv.comando);
    // False means the name is unknown; `inv` has not been touched, and its answer is still the
    // caller's to give.
    if (!comando)
        return false;
    if (comando->execucao == ExecucaoComando::Tarefa) {
        // The invocation's payload, window and answer channel are moved out here, so `inv` must
        // not be used for them after this call returns.
        auto* pendente = new TarefaPendente{app, comando, std::move(inv.argumentos),
                                            std::move(inv.janela), std::move(inv.resposta)};
        runtime_compartilhado().gerar("comando " + std::string(comando->nome),
                                      executar_tarefa(pendente));
        return true;
    }
    auto args = ler_argumentos(*comando, inv.argumentos);
    if (!args) {
        inv.resposta.rejeitar(args.error().texto());
        return true;
    }
    ChamadaComando chamada{app, std::move(*args), inv.janela};
    // An exception from a command body stops here and is logged, so it does not reach the caller.
    // The result is still true, because the command was found and handled.
    try {
        responder(inv.resposta, comando->corpo_ui(chamada));
    } catch (const std::exception& e) {
        // The invocation is then rejected when its answer channel goes away.
        registrar_panico("comando " + std::string(comando->nome), e.what());
    } catch (...) {
        registrar_panico("comando " + std::string(comando->nome), "exceção desconhecida");
    }
    return true;
}

}  // namespace telvix::app
