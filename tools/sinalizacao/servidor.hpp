#pragma once
// A small signalling server speaking both sides of the protocol:
//   /ws/agent   the machines (hello, code, connection requests, relay)
//   /ws/viewer  the agents' pages (unlock, connect_by_code, relay)
//   POST /api/telemetria  the program's telemetry records: 204, one log line per event
// Single-threaded; every malformed message is answered with an "error" and dropped.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvix::ferramentas {

struct ConfigServidor {
    std::string endereco = "127.0.0.1";
    std::uint16_t porta = 0;          // 0: a free port
    std::string senha_atendentes;     // the agents' team password
    std::uint32_t versao_minima = 3;  // hello "versao" below this gets version_mismatch
    std::vector<std::string> turn_urls;
    std::string turn_usuario;
    std::string turn_senha;
    std::uint32_t turn_ttl = 3600;
    std::chrono::milliseconds espera_cliente{60000};  // pending request time-out
    unsigned max_atendentes = 3;
    unsigned max_tentativas_senha = 5;  // then "rate_limited" on that connection
    // connect_by_code requests per agent connection; the next ones get "rate_limited"
    unsigned max_pedidos = 1'000'000;
    std::string cert_pem;  // both set: wss:// instead of ws://
    std::string chave_pem;
    // Where the server's log lines go; unset: standard error.
    std::function<void(const std::string&)> registrar;
};

class ServidorSinalizacao {
  public:
    ServidorSinalizacao(boost::asio::io_context& io, ConfigServidor cfg);
    ~ServidorSinalizacao();
    // Binds and starts accepting; gives the bound port.
    std::uint16_t iniciar();
    void parar();
    // The code assigned to a machine id (empty when unknown); for tests.
    std::string codigo_de(const std::string& machine_id) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace telvix::ferramentas
