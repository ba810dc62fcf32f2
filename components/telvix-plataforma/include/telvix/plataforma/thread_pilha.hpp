#pragma once
// Runs a function on a new thread with a chosen stack size and waits for it.
#include <cstddef>
#include <functional>
#include <string>

namespace telvix::plataforma {

enum class FimThread {
    Concluida,  // the function returned
    Panico,     // an exception escaped it (logged as the panic line)
    NaoCriada,  // the thread could not be created
};

FimThread executar_em_thread_e_esperar(std::string nome, std::size_t tamanho_pilha,
                                       std::function<void()> funcao);

}  // namespace telvix::plataforma
