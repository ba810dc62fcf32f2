#pragma once
// Starts a detached task on an executor; what escapes it is logged as a panic and ends only
// that task.
#include <telvix/core/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <string>

namespace telvix::transport {

template <class Executor, class Fabrica>
void gerar_tarefa(const Executor& executor, std::string nome, Fabrica&& fabrica) {
    asio::co_spawn(executor, std::forward<Fabrica>(fabrica),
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

}  // namespace telvix::transport
