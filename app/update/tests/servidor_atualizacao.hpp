/*
 * Tests register a script per path, and each connection runs one coroutine that does the TLS
 * handshake, reads a single request, counts it and plays the script. The script and count maps are
 * shared between the tests' calls and those coroutines, so one mutex guards both. A path without a
 * script answers 404 and is counted too.
 */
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

    // The defaults describe an empty 200 reply, which the handler also uses as its starting point
    // for unknown paths.
    Roteiro(unsigned status_ = 200, std::string corpo_ = {}, Modo modo_ = Modo::Normal,
            std::string local_ = {})
        : status(status_), corpo(std::move(corpo_)), modo(modo_), local(std::move(local_)) {}
};

class ServidorAtualizacao {
  public:
    ServidorAtualizacao()
        : servidor_(true, [this](asio::ip::tcp::socket s) { return atender(std::move(s)); }) {}

    // "127.0.0.1:porta", the update host's setting.
    std::string host() const { return "127.0.0.1:" + std::to_string(servidor_.porta()); }
    const std::string& certificado_pem() const { return servidor_.certificado_pem(); }
    // Replaces an earlier script for the path; a request already being answered keeps its own
    // copy.
    void rota(const std::string& alvo, Roteiro r) {
        std::lock_guard g(m_);
        rotas_[alvo] = std::move(r);
    }
    // Requests received, by path.
    std::size_t pedidos(const std::string& alvo) {
        std::lock_guard g(m_);
        // Indexing adds a zero entry for a path not yet requested, which leaves the total
        // unchanged.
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
    asio::awaitable<void> atender(asio::ip::tcp::socket socket) {
        asio::ssl::stream<asio::ip::tcp::socket> fluxo(std::move(socket), servidor_.contexto());
        co_await fluxo.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::request<http::empty_body> pedido;
        co_await http::async_read(fluxo, buffer, pedido, asio::use_awaitable);
        const std::string alvo(pedido.target());
        Roteiro r;
        {
            // The script is copied out so that the lock ends with this block; holding it across a
            // co_await would block the tests' calls while the coroutine is suspended.
            std::lock_guard g(m_);
            // Counted before the reply, so a client that has its answer, or is still waiting on a
            // mute path, already shows up in the count.
            ++contagem_[alvo];
            auto it = rotas_.find(alvo);
            if (it == rotas_.end())
                r.status = 404;
            else
                r = it->second;
        }
        if (r.modo == Roteiro::Modo::MudoAntesDaCabeca) {
            co_await servidor_.calar();
            co_return;
        }
        http::response<http::string_body> resposta{static_cast<http::status>(r.status), 11};
        if (!r.local.empty())
            resposta.set(http::field::location, r.local);
        resposta.body() = r.corpo;
        if (r.modo == Roteiro::Modo::SemTamanho) {
            resposta.chunked(true);
        } else {
            // Sets Content-Length from the body, which the chunked reply goes without.
            resposta.prepare_payload();
        }
        if (r.modo == Roteiro::Modo::MudoNoCorpo) {
            // The head announces the full length but only half the body follows: for 10 bytes,
            // Content-Length is 10 and 5 are sent. A body of one byte sends none.
            http::response_serializer<http::string_body> serializador(resposta);
            co_await http::async_write_header(fluxo, serializador, asio::use_awaitable);
            co_await asio::async_write(fluxo, asio::buffer(r.corpo.data(), r.corpo.size() / 2),
                                       asio::use_awaitable);
            co_await servidor_.calar();
            co_return;
        }
        co_await http::async_write(fluxo, resposta, asio::use_awaitable);
        // as_tuple returns the shutdown error as a value instead of throwing, so a client that
        // drops the connection early does not end the coroutine with an exception.
        auto [ignorado] = co_await fluxo.async_shutdown(asio::as_tuple(asio::use_awaitable));
        (void)ignorado;
    }

    std::mutex m_;
    std::map<std::string, Roteiro> rotas_;
    std::map<std::string, std::size_t> contagem_;
    // Declared last, so it is built after the mutex and maps its handler uses and destroyed before
    // them.
    ServidorLocalTeste servidor_;
};

}  // namespace telvix::teste
