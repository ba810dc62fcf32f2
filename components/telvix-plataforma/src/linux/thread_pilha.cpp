/*
 * Runs a function on a new thread with a chosen stack size, waits for it, and reports whether it
 * finished, threw or never started.
 */
#include <telvix/core/runtime.hpp>
#include <telvix/plataforma/thread_pilha.hpp>

#include <pthread.h>

#include <exception>
#include <memory>

namespace telvix::plataforma {

namespace {
struct Tarefa {
    std::string nome;
    std::function<void()> funcao;
    FimThread fim = FimThread::Concluida;
};

void* corpo(void* p) {
    // Linux takes thread names of at most 15 bytes plus the terminator; a longer one would be
    // refused, hence the cut.
    auto* t = static_cast<Tarefa*>(p);
    ::pthread_setname_np(::pthread_self(), t->nome.substr(0, 15).c_str());
    // An exception leaving a thread's start function would end the process, so it becomes a result
    // here.
    try {
        t->funcao();
    } catch (const std::exception& e) {
        t->fim = FimThread::Panico;
        registrar_panico(t->nome, e.what());
    } catch (...) {
        t->fim = FimThread::Panico;
        registrar_panico(t->nome, "exceção desconhecida");
    }
    return nullptr;
}
}  // namespace

FimThread executar_em_thread_e_esperar(std::string nome, std::size_t tamanho_pilha,
                                       std::function<void()> funcao) {
    // Lives on the caller's stack and is lent to the thread; the join below keeps it alive long
    // enough and makes fim readable.
    Tarefa t{std::move(nome), std::move(funcao)};
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return FimThread::NaoCriada;
    if (::pthread_attr_setstacksize(&attr, tamanho_pilha) != 0) {
        ::pthread_attr_destroy(&attr);
        return FimThread::NaoCriada;
    }
    pthread_t th;
    int e = ::pthread_create(&th, &attr, corpo, &t);
    ::pthread_attr_destroy(&attr);
    if (e != 0)
        return FimThread::NaoCriada;
    ::pthread_join(th, nullptr);
    return t.fim;
}

}  // namespace telvix::plataforma
