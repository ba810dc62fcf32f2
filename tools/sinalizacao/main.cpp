// telvix-sinalizacao: loopback signalling server for tests and local runs.
//   --porta N            port (0 or absent: a free port)
//   --senha TEXTO        the agents' team password (or TELVIX_SENHA_ATENDENTES)
//   --turn URL --turn-usuario U --turn-senha S   TURN access handed to sessions
//   --cert ARQ --chave ARQ                      serve wss:// with this certificate
//   --espera-cliente MS  how long a connection request waits for the client
//   --max-pedidos N      connection requests allowed per agent connection; then "rate_limited"
// Prints "porta N" on its first line once it listens.
#include "sinalizacao/servidor.hpp"

#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {
std::string ler_arquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A whole decimal number from 0 to `maximo`; anything else ends the program with 2, as an
// unknown option does.
std::uint64_t numero(const std::string& opcao, const std::string& texto, std::uint64_t maximo) {
    std::uint64_t v = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size() || v > maximo) {
        std::cerr << "valor inválido para " << opcao << ": \"" << texto << "\" (de 0 a " << maximo
                  << ")\n";
        std::exit(2);
    }
    return v;
}
}  // namespace

int main(int argc, char** argv) {
    telvix::ferramentas::ConfigServidor cfg;
    if (const char* s = std::getenv("TELVIX_SENHA_ATENDENTES"))
        cfg.senha_atendentes = s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "falta o valor de " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--porta")
            cfg.porta = static_cast<std::uint16_t>(numero(a, valor(), 65535));
        else if (a == "--endereco")
            cfg.endereco = valor();
        else if (a == "--senha")
            cfg.senha_atendentes = valor();
        else if (a == "--turn")
            cfg.turn_urls.push_back(valor());
        else if (a == "--turn-usuario")
            cfg.turn_usuario = valor();
        else if (a == "--turn-senha")
            cfg.turn_senha = valor();
        else if (a == "--cert")
            cfg.cert_pem = ler_arquivo(valor());
        else if (a == "--chave")
            cfg.chave_pem = ler_arquivo(valor());
        else if (a == "--espera-cliente")
            cfg.espera_cliente = std::chrono::milliseconds(numero(a, valor(), 86'400'000));
        else if (a == "--max-pedidos")
            cfg.max_pedidos = static_cast<unsigned>(numero(a, valor(), 1'000'000));
        else {
            std::cerr << "opção desconhecida: " << a << "\n";
            return 2;
        }
    }
    if (cfg.senha_atendentes.empty()) {
        cfg.senha_atendentes = "telvix-local";
        std::cerr << "sem --senha: usando a senha de desenvolvimento \"telvix-local\"\n";
    }
    boost::asio::io_context io;
    telvix::ferramentas::ServidorSinalizacao srv(io, cfg);
    std::uint16_t porta;
    try {
        porta = srv.iniciar();
    } catch (const std::exception& e) {
        std::cerr << "não foi possível escutar: " << e.what() << "\n";
        return 1;
    }
    std::cout << "porta " << porta << std::endl;
    boost::asio::signal_set sinais(io, SIGINT, SIGTERM);
    sinais.async_wait([&](auto, int) { io.stop(); });
    io.run();
    return 0;
}
