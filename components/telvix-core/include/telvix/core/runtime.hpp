#pragma once
// The shared asynchronous runtime: one io_context run by a small pool of worker threads,
// plus a separate pool for blocking work (file reception, clipboard writes, helper launch).
#include <telvix/core/erro.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace telvix {

namespace asio = boost::asio;

// What escaped a thread or task entry point: the panic line in the log (when one is
// installed), then the runtime's report on standard error, "thread '{nome}' panicked at
// {onde}:\n{mensagem}", so a run without a log file still shows it. Defined in log.cpp.
void registrar_panico(std::string_view onde, std::string_view mensagem);
// Only the log line (for a hook whose previous handler writes the report itself).
void registrar_panico_no_log(std::string_view onde, std::string_view mensagem);
// Only the report on standard error.
void relatar_panico_padrao(std::string_view onde, std::string_view mensagem);

// True when what ended a task is its cancellation: operation_aborted, or branches of one
// wait that were all cancelled together (reported as several exceptions at once).
bool eh_cancelamento(std::exception_ptr e);

// Starts a detached task on an executor; an exception that escapes it is logged as a panic
// and ends only that task.
template <class Executor, class Awaitable>
void gerar_tarefa(const Executor& executor, std::string nome, Awaitable&& a) {
    asio::co_spawn(executor, std::forward<Awaitable>(a),
                   [nome = std::move(nome)](std::exception_ptr e) {
                       if (!e)
                           return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           registrar_panico(nome, ex.what());
                       } catch (...) {
                           registrar_panico(nome, "exceção desconhecida");
                       }
                   });
}

class Runtime {
  public:
    explicit Runtime(unsigned trabalhadores = 0, unsigned bloqueantes = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& contexto() { return io_; }
    asio::io_context::executor_type executor() { return io_.get_executor(); }
    asio::thread_pool& bloqueantes() { return bloqueantes_; }

    // Starts a detached task on the runtime (see gerar_tarefa).
    template <class Awaitable>
    void gerar(std::string nome, Awaitable&& a) {
        gerar_tarefa(io_.get_executor(), std::move(nome), std::forward<Awaitable>(a));
    }

    // Runs blocking work on the blocking pool, with the same panic rule.
    void bloqueante(std::string nome, std::function<void()> f);

    // Stops the workers and joins them (also done by the destructor).
    void parar();

    // Stops running tasks and joins the workers, leaving the blocking pool alone (its work
    // may wait on the person or the system). For the end of the process: nothing of the
    // program's tasks runs while the exit tears down the libraries they use.
    void parar_tarefas();

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> trabalho_;
    asio::thread_pool bloqueantes_;
    std::vector<std::thread> threads_;
};

// Runs `f` on a new thread named `nome`; what escapes is logged as a panic.
std::thread iniciar_thread(std::string nome, std::function<void()> f);

}  // namespace telvix
