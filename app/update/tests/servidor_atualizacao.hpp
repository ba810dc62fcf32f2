#pragma once
// A real HTTPS update host on 127.0.0.1 for the update tests: each path answers as its script
// says (a body with its length, a chunked body, silence before the head, or a head followed by
// part of the body and then silence). Its certificate is made in the test and trusted through
// SSL_CERT_FILE.
#include "telemetry/tests/servidor_https_teste.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace telvix::teste {

struct Roteiro {
    enum class Modo { Normal, SemTamanho, MudoAntesDaCabeca, MudoNoCorpo };
    unsigned status;
    std::string corpo;
    Modo modo;
    std::string local;  // Location header, for redirects

    Roteiro(unsigned status_ = 200, std::string corpo_ = {}, Modo modo_ = Modo::Normal,
            std::string local_ = {})
        : status(status_), corpo(std::move(corpo_)), modo(modo_), local(std::move(local_)) {}
};

class ServidorAtualizacao {
  public:
    ServidorAtualizacao() : aceitador_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        auto cert = CertificadoTeste::gerar();
        certificado_pem_ = cert.certificado_pem;
        contexto_.use_certificate_chain(asio::buffer(cert.certificado_pem));
        contexto_.use_private_key(asio::buffer(cert.chave_pem), asio::ssl::context::pem);
        asio::co_spawn(io_, aceitar(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ServidorAtualizacao() {
        io_.stop();
        thread_.join();
    }
    ServidorAtualizacao(const ServidorAtualizacao&) = delete;
    ServidorAtualizacao& operator=(const ServidorAtualizacao&) = delete;

    // "127.0.0.1:porta", the update host's setting.
    std::string host() const {
        return "127.0.0.1:" + std::to_string(aceitador_.local_endpoint().port());
    }
    const std::string& certificado_pem() const { return certificado_pem_; }
    void rota(const std::string& alvo, Roteiro r) {
        std::lock_guard g(m_);
        rotas_[alvo] = std::move(r);
    }
    // Requests received, by path.
    std::size_t pedidos(const std::string& alvo) {
        std::lock_guard g(m_);
        return contagem_[alvo];
    }
    std::size_t total_pedidos() {
        std::lock_guard g(m_);
        std::size_t n = 0;
        for (auto& [_, c] : contagem_)
            n += c;
        return n;
    }

  private:
    asio::awaitable<void> aceitar() {
        for (;;) {
            auto socket = co_await aceitador_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, atender(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> calar() {
        asio::steady_timer nunca(io_, asio::steady_timer::time_point::max());
        co_await nunca.async_wait(asio::use_awaitable);
    }

    asio::awaitable<void> atender(asio::ip::tcp::socket socket) {
        asio::ssl::stream<asio::ip::tcp::socket> fluxo(std::move(socket), contexto_);
        co_await fluxo.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::request<http::empty_body> pedido;
        co_await http::async_read(fluxo, buffer, pedido, asio::use_awaitable);
        const std::string alvo(pedido.target());
        Roteiro r;
        {
            std::lock_guard g(m_);
            ++contagem_[alvo];
            auto it = rotas_.find(alvo);
            if (it == rotas_.end())
                r.status = 404;
            else
                r = it->second;
        }
        if (r.modo == Roteiro::Modo::MudoAntesDaCabeca) {
            co_await calar();
            co_return;
        }
        http::response<http::string_body> resposta{static_cast<http::status>(r.status), 11};
        if (!r.local.empty())
            resposta.set(http::field::location, r.local);
        resposta.body() = r.corpo;
        if (r.modo == Roteiro::Modo::SemTamanho) {
            resposta.chunked(true);
        } else {
            resposta.prepare_payload();
        }
        if (r.modo == Roteiro::Modo::MudoNoCorpo) {
            http::response_serializer<http::string_body> serializador(resposta);
            co_await http::async_write_header(fluxo, serializador, asio::use_awaitable);
            co_await asio::async_write(fluxo, asio::buffer(r.corpo.data(), r.corpo.size() / 2),
                                       asio::use_awaitable);
            co_await calar();
            co_return;
        }
        co_await http::async_write(fluxo, resposta, asio::use_awaitable);
        auto [ignorado] = co_await fluxo.async_shutdown(asio::as_tuple(asio::use_awaitable));
        (void)ignorado;
    }

    asio::io_context io_;
    asio::ssl::context contexto_{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor aceitador_;
    std::string certificado_pem_;
    std::mutex m_;
    std::map<std::string, Roteiro> rotas_;
    std::map<std::string, std::size_t> contagem_;
    std::thread thread_;
};

}  // namespace telvix::teste
