#include <telvix/core/runtime.hpp>

#include "nome_thread.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>

namespace telvix {

namespace {
void proteger(const std::string& nome, const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        registrar_panico(nome, e.what());
    } catch (...) {
        registrar_panico(nome, "exceção desconhecida");
    }
}
}  // namespace

bool eh_cancelamento(std::exception_ptr e) {
    while (e) {
        try {
            std::rethrow_exception(e);
        } catch (const boost::system::system_error& se) {
            return se.code() == asio::error::operation_aborted;
        } catch (const asio::multiple_exceptions& m) {
            e = m.first_exception();
        } catch (...) {
            return false;
        }
    }
    return false;
}

Runtime::Runtime(unsigned trabalhadores, unsigned bloqueantes)
    : trabalho_(asio::make_work_guard(io_)), bloqueantes_(std::max(1u, bloqueantes)) {
    if (trabalhadores == 0)
        trabalhadores = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < trabalhadores; ++i) {
        threads_.emplace_back([this, i] {
            nomear_thread("telvix-rt-" + std::to_string(i));
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    registrar_panico("runtime", e.what());
                } catch (...) {
                    registrar_panico("runtime", "exceção desconhecida");
                }
            }
        });
    }
}

Runtime::~Runtime() {
    parar();
}

void Runtime::parar_tarefas() {
    trabalho_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
    threads_.clear();
}

void Runtime::parar() {
    parar_tarefas();
    bloqueantes_.stop();
    bloqueantes_.join();
}

void Runtime::bloqueante(std::string nome, std::function<void()> f) {
    asio::post(bloqueantes_, [nome = std::move(nome), f = std::move(f)] { proteger(nome, f); });
}

std::thread iniciar_thread(std::string nome, std::function<void()> f) {
    return std::thread([nome = std::move(nome), f = std::move(f)] {
        nomear_thread(nome);
        proteger(nome, f);
    });
}

}  // namespace telvix
