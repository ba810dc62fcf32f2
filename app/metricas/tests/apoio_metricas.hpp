#pragma once
// Shared helpers of the session-metrics tests: telemetry and control-channel recorders, a log
// capture and a coroutine runner.
#include "metricas/ligacoes_sessao.hpp"

#include <telvix/core/log.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

namespace telvix::app::teste_metricas {

struct EventoGravado {
    std::string evento;
    nlohmann::json detalhes;
};

struct TelemetriaGravada {
    std::vector<EventoGravado> eventos;
    EnviarTelemetria enviar() {
        return [this](std::string_view e, nlohmann::json d) {
            eventos.push_back({std::string(e), std::move(d)});
        };
    }
    std::vector<EventoGravado> com_nome(std::string_view nome) const {
        std::vector<EventoGravado> r;
        for (const auto& e : eventos)
            if (e.evento == nome)
                r.push_back(e);
        return r;
    }
};

// Records every control text; `aberto` decides whether a send succeeds.
struct CanalGravado {
    std::vector<std::string> enviados;
    bool aberto = true;
    EnviarControle enviar() {
        return [this](std::string texto) -> boost::asio::awaitable<bool> {
            if (!aberto)
                co_return false;
            enviados.push_back(std::move(texto));
            co_return true;
        };
    }
};

// Runs one coroutine to its end on a private io_context.
template <class F>
void rodar(F&& f) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, std::forward<F>(f)(), [](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
    });
    io.run();
}

// Captures the log lines written during a test.
struct LogCapturado : ::testing::Test {
    std::vector<std::string> linhas;
    void SetUp() override {
        log::desinstalar_para_testes();
        ASSERT_TRUE(log::instalar([this](std::string_view l) { linhas.emplace_back(l); }));
    }
    void TearDown() override { log::desinstalar_para_testes(); }
    std::vector<std::string> com_texto(std::string_view trecho) const {
        std::vector<std::string> r;
        for (const auto& l : linhas)
            if (l.find(trecho) != std::string::npos)
                r.push_back(l);
        return r;
    }
};

}  // namespace telvix::app::teste_metricas
