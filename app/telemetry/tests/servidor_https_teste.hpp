/*
 * Builds the servers in layers: a certificate made in memory with OpenSSL, a loopback acceptor
 * that passes each socket to a callback, and an HTTP layer whose callback reads one request,
 * records it and replies. Coroutines run on the server's own thread while tests look on from
 * another, so the request list sits behind a mutex and the status and connection count are atomic.
 * A test posts to url(), then collects what arrived with esperar_pedidos. A connection carries one
 * request and ends with its coroutine.
 */
#pragma once
// Real HTTP(S) servers on 127.0.0.1 for the telemetry and update tests. Their certificate is
// made here, for 127.0.0.1 only, and written to a PEM file that a test trusts explicitly
// (SSL_CERT_FILE). ServidorHttpTeste, the telemetry endpoint, answers every request with the
// status it is told, or never answers at all.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvix::teste {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct PedidoRecebido {
    std::string metodo;
    std::string alvo;
    std::map<std::string, std::string> cabecalhos;  // names in lower case
    std::string corpo;
};

struct CertificadoTeste {
    std::string certificado_pem;
    std::string chave_pem;

    // A self-signed certificate for the address 127.0.0.1 (and nothing else), valid for a day.
    static CertificadoTeste gerar() {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(EVP_EC_gen("P-256"),
                                                                  EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        if (!chave || !cert)
            std::abort();
        // The version field counts from zero: 2 means X.509 v3, which the extensions below need.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Starts 3600 seconds in the past, so a clock slightly behind does not find the
        // certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), chave.get());
        X509_NAME* nome = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("telvix teste"), -1, -1,
                                   0);
        // Issuer equal to subject makes it self-signed: trusting this one certificate completes
        // the chain.
        X509_set_issuer_name(cert.get(), nome);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
        // Clients match the address against the alternative name, so "localhost" does not fit.
        // CA:TRUE with keyCertSign lets the certificate be its own issuer.
        for (auto [nid, valor] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                  std::pair{NID_key_usage, "digitalSignature,keyCertSign"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
            if (!ext)
                std::abort();
            // X509_add_ext stores a copy, so ext still belongs to this loop and is freed on the
            // next line.
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
        // Signing comes last because the signature covers the fields and extensions set above. It
        // returns 0 on failure.
        if (!X509_sign(cert.get(), chave.get(), EVP_sha256()))
            std::abort();
        CertificadoTeste r;
        r.certificado_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
        r.chave_pem = pem([&](BIO* b) {
            return PEM_write_bio_PrivateKey(b, chave.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
        return r;
    }

  private:
    template <class F>
    static std::string pem(F escrever) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!escrever(bio.get()))
            std::abort();
        char* dados = nullptr;
        // dados points into memory owned by the BIO and has no terminator, so the string is copied
        // by length before bio is freed.
        long n = BIO_get_mem_data(bio.get(), &dados);
        return std::string(dados, static_cast<std::size_t>(n));
    }
};

// A server on 127.0.0.1 (a free port) run by a thread of its own; each accepted connection goes
// to `atender`. With TLS, `contexto()` holds a fresh certificate for 127.0.0.1. Declared after
// everything its `atender` uses, it stops first.
class ServidorLocalTeste {
  public:
    using Atender = std::function<asio::awaitable<void>(asio::ip::tcp::socket)>;

    // Port 0 lets the system pick a free one, which porta() reads back. The context gets its
    // certificate before the thread starts, so no handshake can meet it half configured.
    ServidorLocalTeste(bool tls, Atender atender)
        : atender_(std::move(atender)), aceitador_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        if (tls) {
            auto cert = CertificadoTeste::gerar();
            certificado_pem_ = cert.certificado_pem;
            contexto_.use_certificate_chain(asio::buffer(cert.certificado_pem));
            contexto_.use_private_key(asio::buffer(cert.chave_pem), asio::ssl::context::pem);
        }
        // Queued before run() starts, since run() returns as soon as it has no work. The pending
        // accept then keeps the thread going.
        asio::co_spawn(io_, aceitar(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return even with connections open. After join() no coroutine is running
    // when the members are destroyed.
    ~ServidorLocalTeste() {
        io_.stop();
        thread_.join();
    }
    // The thread and the accept loop hold this, so the object must stay where it was built.
    ServidorLocalTeste(const ServidorLocalTeste&) = delete;
    ServidorLocalTeste& operator=(const ServidorLocalTeste&) = delete;

    unsigned short porta() const { return aceitador_.local_endpoint().port(); }
    const std::string& certificado_pem() const { return certificado_pem_; }
    asio::ssl::context& contexto() { return contexto_; }

    // Holds the calling connection open, silent, until the server stops.
    asio::awaitable<void> calar() {
        // An expiry at the largest time point never comes; the wait ends when the context is torn
        // down.
        asio::steady_timer nunca(io_, asio::steady_timer::time_point::max());
        co_await nunca.async_wait(asio::use_awaitable);
    }

  private:
    asio::awaitable<void> aceitar() {
        for (;;) {
            auto socket = co_await aceitador_.async_accept(asio::use_awaitable);
            // One coroutine per connection, so a silent one does not hold up the next accept.
            // detached discards its exception: a failed handshake ends that connection alone.
            asio::co_spawn(io_, atender_(std::move(socket)), asio::detached);
        }
    }

    Atender atender_;
    asio::io_context io_;
    asio::ssl::context contexto_{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor aceitador_;
    std::string certificado_pem_;
    std::thread thread_;
};

class ServidorHttpTeste {
  public:
    // `tls`: HTTPS with a fresh certificate; `status`: the answer to every request (0: never
    // answer, keep the connection open).
    explicit ServidorHttpTeste(bool tls, unsigned status = 204)
        : tls_(tls),
          status_(status),
          servidor_(tls, [this](asio::ip::tcp::socket s) { return atender(std::move(s)); }) {}

    unsigned short porta() const { return servidor_.porta(); }
    std::string url(const std::string& host = "127.0.0.1") const {
        return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(porta()) +
               "/api/telemetria";
    }
    const std::string& certificado_pem() const { return servidor_.certificado_pem(); }
    // Applies to requests read from now on; one already recorded keeps the status it was given.
    void definir_status(unsigned s) { status_ = s; }

    // Waits (at most 20 s, so a broken test fails instead of hanging) until `n` requests have
    // arrived; gives every request received so far.
    std::vector<PedidoRecebido> esperar_pedidos(std::size_t n) {
        std::unique_lock t(m_);
        // The predicate also covers requests that came before the wait. On timeout the list is
        // simply shorter than n, so callers check its size; n = 0 returns at once.
        cv_.wait_for(t, std::chrono::seconds(20), [&] { return pedidos_.size() >= n; });
        return pedidos_;
    }
    // Counts accepted connections, including those that never deliver a request.
    std::size_t conexoes() const { return conexoes_.load(); }

  private:
    asio::awaitable<void> atender(asio::ip::tcp::socket socket) {
        // Counted before the handshake, so refused TLS attempts are included.
        ++conexoes_;
        if (!tls_) {
            co_await processar(socket);
            co_return;
        }
        asio::ssl::stream<asio::ip::tcp::socket> fluxo(std::move(socket), servidor_.contexto());
        // A client that rejects the certificate makes this throw, and nothing is recorded for it.
        co_await fluxo.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await processar(fluxo);
    }

    template <class Fluxo>
    asio::awaitable<void> processar(Fluxo& fluxo) {
        beast::flat_buffer buffer;
        http::request<http::string_body> pedido;
        co_await http::async_read(fluxo, buffer, pedido, asio::use_awaitable);
        PedidoRecebido r{
            std::string(pedido.method_string()), std::string(pedido.target()), {}, pedido.body()};
        for (const auto& campo : pedido) {
            std::string nome(campo.name_string());
            // Header names ignore case, so "Content-Type" is stored as "content-type". The cast is
            // needed because tolower is undefined for negative values.
            for (auto& c : nome)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.cabecalhos[nome] = std::string(campo.value());
        }
        // Read before the request is published: a test woken by this request may change the status
        // at once without altering this answer.
        unsigned status = status_.load();
        {
            // Held just for the push, so the lock is released before the notification and never
            // spans a co_await.
            std::lock_guard g(m_);
            pedidos_.push_back(std::move(r));
        }
        cv_.notify_all();
        if (status == 0) {
            co_await servidor_.calar();
            co_return;
        }
        // 11 stands for HTTP/1.1. The body is empty, and prepare_payload sets the headers that
        // tell the client so.
        http::response<http::empty_body> resposta{static_cast<http::status>(status), 11};
        resposta.prepare_payload();
        co_await http::async_write(fluxo, resposta, asio::use_awaitable);
    }

    bool tls_;
    std::atomic<unsigned> status_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<PedidoRecebido> pedidos_;
    std::atomic<std::size_t> conexoes_{0};
    // Comes last because its thread may call atender before this constructor returns; the mutex,
    // list and counter must exist by then.
    ServidorLocalTeste servidor_;
};

}  // namespace telvix::teste
