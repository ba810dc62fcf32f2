/*
 * Opens the run's log, points the logger at it and reports panics. iniciar_log installs the
 * terminate hook only after the file exists; g_gancho then tells both panic paths whether to write
 * a log line before the default report. Exceptions caught by executar_protegido take one path,
 * calls to std::terminate the other.
 */
#include "lib/log_app.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/plataforma/arquivo_log.hpp>
#include <telvix/plataforma/pastas.hpp>
#include <telvix/plataforma/processo.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace telvix::app {

namespace {

std::atomic<bool> g_gancho{false};
std::terminate_handler g_terminate_anterior = nullptr;

void escrever_stderr(std::string_view texto) {
    std::fwrite(texto.data(), 1, texto.size(), stderr);
    std::fflush(stderr);
}

// Rethrows the active exception to learn its type and text. The result is empty when
// std::terminate was called with no exception, as when a joinable thread is destroyed.
std::string texto_excecao_atual() {
    auto e = std::current_exception();
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "exceção desconhecida";
    }
}

[[noreturn]] void gancho_terminate() {
    // The previous handler writes the report on standard error.
    if (g_gancho.load())
        registrar_panico_no_log("std::terminate", texto_excecao_atual());
    if (g_terminate_anterior)
        g_terminate_anterior();
    // A terminate handler must not return, so this ends the process when there is no previous
    // handler or that one comes back.
    std::abort();
}

}  // namespace

std::string nome_arquivo_log(std::uint32_t pid) {
    return "telvix-app-" + std::to_string(pid) + ".log";
}

std::filesystem::path iniciar_log(const OpcoesLog& opcoes) {
    auto pasta = opcoes.pasta.empty() ? plataforma::pasta_temporaria() : opcoes.pasta;
    auto pid = opcoes.pid ? opcoes.pid : plataforma::id_processo();
    auto caminho = pasta / nome_arquivo_log(pid);

    auto arquivo = plataforma::criar_arquivo_log(caminho);
    if (!arquivo) {
        escrever_stderr("Telvix: não foi possível criar o log em " + caminho.string() + ": " +
                        arquivo.error().texto() + "\n");
        return caminho;
    }
    // Duplicated before the move below, which gives the first handle to the logger; this one still
    // works when installing the logger fails.
    auto segundo = arquivo->duplicar();  // only for the FALHA line; may be missing
    // The callback shares ownership, so the file stays open for as long as the logger holds the
    // callback.
    auto principal = std::make_shared<plataforma::ArquivoLog>(std::move(*arquivo));
    std::string erro;
    bool instalado = log::instalar(
        [principal](std::string_view linha) { principal->escrever(linha); }, &erro, opcoes.relogio);
    if (!instalado && segundo)
        segundo->escrever("FALHA AO INICIAR O LOG: " + erro +
                          ". Nenhuma linha será gravada nesta execução.\n");
    if (segundo)
        segundo->fechar();
    instalar_gancho_panico();
    return caminho;
}

void instalar_gancho_panico() {
    // Lets only the first caller through. A second pass would save gancho_terminate as its own
    // previous handler, and it would then call itself without end.
    if (g_gancho.exchange(true))
        return;
    g_terminate_anterior = std::set_terminate(gancho_terminate);
}

bool gancho_panico_instalado() {
    return g_gancho.load();
}

void reportar_panico(std::string_view onde, std::string_view texto) {
    if (g_gancho.load())
        registrar_panico_no_log(onde, texto);
    relatar_panico_padrao(onde, texto);
}

int executar_protegido(std::string_view onde, const std::function<int()>& corpo) {
    try {
        return corpo();
    } catch (const std::exception& e) {
        reportar_panico(onde, e.what());
    } catch (...) {
        reportar_panico(onde, "exceção desconhecida");
    }
    // Reached only after a reported exception; a normal return has already given the caller the
    // value from `corpo`.
    return 101;
}

}  // namespace telvix::app
