/*
 * Posts one JSON body over plain HTTP or TLS, written as Boost.Asio coroutines. postar_json parses
 * the URL and moves the work onto a new strand, where postar_no_strand creates the connection
 * state, starts the timer beside the request and awaits executar. That one resolves, connects,
 * does the handshake when TLS is asked for, and hands the stream to trocar, which writes the
 * request and reads the response head. Outcomes come back as ResultadoHttp values, and a step that
 * takes too long is ended by closing its socket under it.
 */
#include "telemetry/cliente_http.hpp"

#include <telvix/core/url.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <memory>
#include <optional>

namespace telvix::app {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

bool endereco_ip(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

// What a request's activities share: the timer's watcher may close the connection while the
// request waits on it. Everything runs on one strand.
struct Conexao {
    explicit Conexao(const boost::asio::any_io_executor& ex) : resolver(ex) {}
    tcp::resolver resolver;
    // Filled only for TLS, and declared before tls so that it is destroyed after the stream built
    // from it.
    std::optional<ssl::context> contexto;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
    std::optional<beast::tcp_stream> plano;
    boost::asio::cancellation_signal parar_vigia;
    bool terminado = false;
    bool expirou = false;

    // Operations pending on the resolver or on a socket complete with an error, which brings
    // executar out of its wait. Only one of the two streams is ever built, and neither exists
    // while the name is being resolved.
    void fechar() {
        boost::system::error_code ignorado;
        resolver.cancel();
        if (tls)
            beast::get_lowest_layer(*tls).socket().close(ignorado);
        if (plano)
            plano->socket().close(ignorado);
    }
};

// Holds its own reference to the connection, since it may resume after the request has returned.
// relogio is a plain reference and must outlive this coroutine as well.
boost::asio::awaitable<void> vigiar(std::shared_ptr<Conexao> c, Relogio& relogio,
                                    Relogio::Duracao limite) {
    try {
        co_await relogio.dormir(limite);
    } catch (const boost::system::system_error&) {
        co_return;  // the request ended first
    }
    // The sleep may have run out just before the request ended, too late for the cancellation to
    // reach it; the flag keeps such a late wake-up from counting as a timeout.
    if (c->terminado)
        co_return;
    // The operations that fechar aborts find this set, so falha_de reports the timeout instead of
    // the abort's own error text.
    c->expirou = true;
    c->fechar();
}

FalhaHttp falha_de(const Conexao& c, const boost::system::error_code& ec) {
    if (c.expirou)
        return FalhaHttp{"tempo esgotado"};
    return FalhaHttp{ec.message()};
}

// The 11 means HTTP/1.1. The port goes into Host only when it is not the scheme's default: "::1"
// with port 8080 gives "[::1]:8080", while a TLS host on 443 stands alone.
http::request<http::string_body> montar_pedido(const DestinoHttp& d, std::string corpo) {
    http::request<http::string_body> pedido{http::verb::post, d.alvo, 11};
    std::string host = d.host.find(':') != std::string::npos ? "[" + d.host + "]" : d.host;
    if (d.porta != (d.tls ? 443 : 80))
        host += ":" + std::to_string(d.porta);
    pedido.set(http::field::host, host);
    pedido.set(http::field::accept, "*/*");
    pedido.set(http::field::content_type, "application/json");
    pedido.body() = std::move(corpo);
    // Derives Content-Length from the body, so it has to come after the body is set.
    pedido.prepare_payload();
    return pedido;
}

// Works on either stream type. The stream and pedido are references into the caller's state, which
// stays alive because executar awaits this coroutine.
template <class Fluxo>
boost::asio::awaitable<ResultadoHttp> trocar(const Conexao& c, Fluxo& fluxo,
                                             http::request<http::string_body>& pedido) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    auto [ew, _] = co_await http::async_write(fluxo, pedido, as_tuple(use_awaitable));
    if (ew)
        co_return falha_de(c, ew);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> leitor;
    auto [er, __] =
        co_await http::async_read_header(fluxo, buffer, leitor, as_tuple(use_awaitable));
    if (er)
        co_return falha_de(c, er);
    co_return RespostaHttp{leitor.get().result_int()};
}

boost::asio::awaitable<ResultadoHttp> executar(std::shared_ptr<Conexao> c, DestinoHttp d,
                                               std::string corpo) {
    using boost::asio::as_tuple;
    using boost::asio::use_awaitable;
    auto ex = co_await boost::asio::this_coro::executor;
    auto pedido = montar_pedido(d, std::move(corpo));

    auto [er, enderecos] = co_await c->resolver.async_resolve(d.host, std::to_string(d.porta),
                                                              as_tuple(use_awaitable));
    if (er)
        co_return falha_de(*c, er);

    if (!d.tls) {
        c->plano.emplace(ex);
        auto [ec, _] = co_await c->plano->async_connect(enderecos, as_tuple(use_awaitable));
        if (ec)
            co_return falha_de(*c, ec);
        co_return co_await trocar(*c, *c->plano, pedido);
    }

    auto& fluxo = c->tls.emplace(ex, *c->contexto);
    // SNI carries host names only, so a literal IP address skips it.
    if (!endereco_ip(d.host) && !SSL_set_tlsext_host_name(fluxo.native_handle(), d.host.c_str()))
        co_return ClienteIndisponivel{};
    // Verification has to be set up before the handshake, because that is when the server's
    // certificate is checked.
    fluxo.set_verify_mode(ssl::verify_peer);
    fluxo.set_verify_callback(ssl::host_name_verification(d.host));
    auto [ec, _] =
        co_await beast::get_lowest_layer(fluxo).async_connect(enderecos, as_tuple(use_awaitable));
    if (ec)
        co_return falha_de(*c, ec);
    auto [eh] = co_await fluxo.async_handshake(ssl::stream_base::client, as_tuple(use_awaitable));
    if (eh)
        co_return falha_de(*c, eh);
    co_return co_await trocar(*c, fluxo, pedido);
}

boost::asio::awaitable<ResultadoHttp> postar_no_strand(DestinoHttp destino, std::string corpo,
                                                       Relogio& relogio, Relogio::Duracao limite) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto c = std::make_shared<Conexao>(ex);
    if (destino.tls) {
        // The client: TLS with the system's trust store, built anew for every request.
        boost::system::error_code ec;
        // The constructor throws while set_default_verify_paths reports through ec; both end as
        // ClienteIndisponivel, before the timer or any network step starts.
        try {
            c->contexto.emplace(ssl::context::tls_client);
        } catch (const boost::system::system_error&) {
            co_return ClienteIndisponivel{};
        }
        c->contexto->set_default_verify_paths(ec);
        if (ec)
            co_return ClienteIndisponivel{};
    }
    // Started before executar so that one limit covers every step: with 3 seconds, a resolution
    // that takes 1 leaves 2 for the rest.
    boost::asio::co_spawn(
        ex, vigiar(c, relogio, limite),
        boost::asio::bind_cancellation_slot(c->parar_vigia.slot(), boost::asio::detached));
    auto resultado = co_await executar(c, std::move(destino), std::move(corpo));
    // Set before the signal, so the watcher sees it however it wakes. The signal spares the
    // watcher from sleeping out the rest of the limit.
    c->terminado = true;
    c->parar_vigia.emit(boost::asio::cancellation_type::terminal);
    co_return resultado;
}

}  // namespace

Resultado<DestinoHttp> analisar_url_http(std::string_view url) {
    auto u = dividir_url(url);
    if (!u)
        return std::unexpected(u.error());
    DestinoHttp d;
    if (u->esquema == "https")
        d.tls = true;
    else if (u->esquema != "http")
        return falha("esquema de URL não suportado: " + u->esquema);
    d.host = std::move(u->host);
    // Depends on d.tls being settled above: without an explicit port, https gives 443 and http
    // gives 80.
    d.porta = u->porta.value_or(d.tls ? 443 : 80);
    d.alvo = std::move(u->alvo);
    return d;
}

boost::asio::awaitable<ResultadoHttp> postar_json(std::string url, std::string corpo,
                                                  Relogio& relogio, Relogio::Duracao limite) {
    // A URL that does not parse ends here as FalhaHttp, with no connection attempted.
    auto destino = analisar_url_http(url);
    if (!destino)
        co_return FalhaHttp{destino.error().texto()};
    // One strand for the request and its timer, whatever executor the caller runs on.
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    co_return co_await boost::asio::co_spawn(
        strand, postar_no_strand(std::move(*destino), std::move(corpo), relogio, limite),
        boost::asio::use_awaitable);
}

}  // namespace telvix::app
