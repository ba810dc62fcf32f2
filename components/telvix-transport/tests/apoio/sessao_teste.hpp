/*
 * Builds a session over the fake connection and track, and runs its coroutines on one io_context
 * that moves only when the test calls rodar, girar or estados. Between those calls no posted work
 * runs, so a test can fill queues and check them at a fixed point. Log lines are captured for the
 * whole life of the fixture.
 */
#pragma once
// A transport session on the in-memory stack, driven from the test's own thread.
#include "pilha_falsa.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace telvix::transport::teste {

// Collects the log lines of a test.
class LogCapturado {
  public:
    LogCapturado() {
        log::desinstalar_para_testes();
        // The sink holds this, so the object must stay where it is until the destructor removes
        // the sink.
        log::instalar([this](std::string_view l) {
            std::lock_guard g(m_);
            linhas_.emplace_back(l);
        });
    }
    ~LogCapturado() { log::desinstalar_para_testes(); }
    std::vector<std::string> linhas() const {
        std::lock_guard g(m_);
        return linhas_;
    }
    std::size_t contar(std::string_view trecho) const {
        std::size_t n = 0;
        // Searches a copy; linhas() has already let go of the mutex, which must not be locked
        // twice.
        for (const auto& l : linhas())
            if (l.find(trecho) != std::string::npos)
                ++n;
        return n;
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> linhas_;
};

class SessaoTeste : public ::testing::Test {
  protected:
    void SetUp() override {
        ConfigTransporte cfg;
        cfg.pedido_keyframe = keyframe;
        cfg.forcar_relay = forcar_relay;
        FabricaPilha fabrica =
            [this](ConfigPilha c) -> asio::awaitable<ResultadoTransporte<PilhaConstruida>> {
            // Keeps the configuration the session built, for tests to inspect, and hands over the
            // fixture's own fakes.
            config_pilha = std::move(c);
            co_return PilhaConstruida{conexao, trilha};
        };
        OpcoesSessao opcoes;
        opcoes.relogio = &relogio;
        auto r = rodar(criar_sessao_transporte(std::move(cfg), fabrica, opcoes));
        ASSERT_TRUE(r.has_value());
        s = *r;
    }

    // Runs one coroutine to its end; the session's own tasks run meanwhile.
    template <class T>
    T rodar(asio::awaitable<T> a) {
        auto f = asio::co_spawn(io, std::move(a), asio::use_future);
        while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // An io_context that ran out of work stays stopped, and poll would return at once
            // without this.
            io.restart();
            io.poll();
            if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                io.run_one_for(std::chrono::milliseconds(5));
        }
        return f.get();
    }
    void girar() {
        io.restart();
        io.poll();
    }

    // Everything the host session would read from the state queue now.
    std::vector<EstadoConexaoTransporte> estados() {
        std::vector<EstadoConexaoTransporte> r;
        for (;;) {
            girar();
            const auto antes = r.size();
            while (auto c = s->fila_estado_sessao.try_recv())
                r.push_back(*c);
            if (r.size() == antes)
                return r;
        }
    }

    bool forcar_relay = false;  // set before SetUp
    // Declared before the io_context and the session, so it is destroyed after them and still
    // catches what they log on the way out.
    LogCapturado log_;
    asio::io_context io;
    RelogioFalso relogio;
    std::shared_ptr<ConexaoFalsa> conexao = std::make_shared<ConexaoFalsa>();
    std::shared_ptr<TrilhaFalsa> trilha = std::make_shared<TrilhaFalsa>();
    std::shared_ptr<std::atomic<bool>> keyframe = std::make_shared<std::atomic<bool>>(false);
    ConfigPilha config_pilha;
    std::shared_ptr<SessaoTransporte> s;
};

inline std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t valor = 'a') {
    return std::vector<std::uint8_t>(n, valor);
}

}  // namespace telvix::transport::teste
