#pragma once
// Fakes of the physical-input lock and of the injection output that write what they are asked
// into a shared diary, and an io_context kept running by a thread of its own: what the lock's
// tests and the elevated helper's tests share.
#include <telvix/input/bloqueio_entrada.hpp>
#include <telvix/input/injetor.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace telvix::teste {

// What the fakes saw, in order, from any thread.
struct Diario {
    std::mutex m;
    std::vector<std::string> linhas;
    void anotar(std::string s) {
        std::lock_guard g(m);
        linhas.push_back(std::move(s));
    }
    std::vector<std::string> copia() {
        std::lock_guard g(m);
        return linhas;
    }
};

struct BloqueioFalso final : input::BloqueioEntrada {
    std::shared_ptr<Diario> d;
    std::uint32_t codigo = 0;  // not 0: the lock is refused with this code
    std::shared_ptr<std::atomic<bool>> acessivel = std::make_shared<std::atomic<bool>>(true);
    // with acessivel false: the display is gone rather than taken back by the system
    std::shared_ptr<std::atomic<bool>> perdida = std::make_shared<std::atomic<bool>>(false);
    std::uint32_t bloquear() override {
        d->anotar(codigo == 0 ? "bloquear" : "bloquear recusado");
        return codigo;
    }
    void desbloquear() override { d->anotar("desbloquear"); }
    bool desktop_entrada_acessivel() override { return acessivel->load(); }
    bool sessao_perdida() override { return perdida->load(); }
};

struct SaidaFalsa final : input::SaidaInput {
    std::shared_ptr<Diario> d;
    std::shared_ptr<std::atomic<int>> modo =
        std::make_shared<std::atomic<int>>(0);  // 0 ok, 1 refuses, 2 throws
    input::DesktopVirtual desktop_virtual() override { return {0, 0, 1000, 1000}; }
    std::uint32_t enviar(std::span<const input::EventoInput> evs) override {
        if (modo->load() == 2)
            throw std::runtime_error("saída quebrou");
        if (modo->load() == 1)
            return 0;
        for (const auto& e : evs) {
            if (auto* t = std::get_if<input::EventoTeclado>(&e))
                d->anotar("tecla " + std::to_string(t->scancode) +
                          ((t->flags & input::TECLA_SOLTA) ? " solta" : " desce"));
            else if (auto* m = std::get_if<input::EventoMouse>(&e))
                d->anotar("mouse " + std::to_string(m->flags));
        }
        return static_cast<std::uint32_t>(evs.size());
    }
};

// Runs `io` on a thread of its own from construction until destruction, which waits for the
// work left to finish.
class ExecucaoIo {
  public:
    explicit ExecucaoIo(boost::asio::io_context& io)
        : trabalho_(io.get_executor()), thread_([&io] { io.run(); }) {}
    ~ExecucaoIo() {
        trabalho_.reset();
        thread_.join();
    }
    ExecucaoIo(const ExecucaoIo&) = delete;
    ExecucaoIo& operator=(const ExecucaoIo&) = delete;

  private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> trabalho_;
    std::thread thread_;
};

}  // namespace telvix::teste
