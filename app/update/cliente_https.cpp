/*
 * Performs an HTTPS GET as a coroutine, opening a new connection for each redirect hop.
 * obter_https puts the exchange on its own strand, obter_no_strand loops over the hops, and
 * um_pedido resolves, connects, shakes hands and reads one response. A detached watcher, vigiar,
 * shares the Conexao with them and closes it when the time limit ends. The pending operation then
 * completes with an error, which falha_de reports as the expired limit.
 */
#include "update/cliente_https.hpp"

#include "telemetry/cliente_http.hpp"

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

namespace telvix::app {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::as_tuple;
using asio::use_awaitable;
using Resultado_ = std::expected<RespostaObtida, FalhaObter>;
constexpr std::uint64_t LIMITE_CORPO_PADRAO = 8 * 1024 * 1024;

// The request and the watcher of its time limit share this; all on one strand.
struct Conexao {
    explicit Conexao(const asio::any_io_executor& ex) : resolver(ex) {}
    tcp::resolver resolver;
    ssl::context contexto{ssl::context::tls_client};
    // Empty until the first name has resolved and again between hops, because a TLS stream serves
    // one connection only.
    std::optional<beast::ssl_stream<beast::tcp_stream>> fluxo;
    asio::cancellation_signal parar_vigia;
    bool terminado = false;
    bool expirou = false;
    bool lendo_corpo = false;

    // Makes whatever operation is pending complete with an error. The loop also calls it after
    // each hop, so connections are not reused.
    void fechar() {
        boost::system::error_code ignorado;
        resolver.cancel();
        if (fluxo)
            beast::get_lowest_layer(*fluxo).socket().close(ignorado);
    }
};

asio::awaitable<void> vigiar(std::shared_ptr<Conexao> c, Relogio& relogio, Relogio::Duracao prazo) {
    try {
        co_await relogio.dormir(prazo);
    } catch (const boost::system::system_error&) {
        co_return;
    }
    // The sleep may end just as the request finishes. Both run on one strand, so this flag settles
    // the order without a lock.
    if (c->terminado)
        co_return;
    // Lets falha_de report "tempo esgotado" instead of the error code that the closing causes.
    c->expirou = true;
    c->fechar();
}

// The phase decides the type: once the body is being read it is Corpo, even on a timeout. A
// timeout while resolving or connecting is Inalcancavel with the text "tempo esgotado".
std::unexpected<FalhaObter> falha_de(const Conexao& c, const boost::system::error_code& ec,
                                     bool conectando = false) {
    auto tipo = c.lendo_corpo ? FalhaObter::Tipo::Corpo
                : conectando  ? FalhaObter::Tipo::Inalcancavel
                              : FalhaObter::Tipo::Transporte;
    return std::unexpected(FalhaObter{tipo, c.expirou ? "tempo esgotado" : ec.message()});
}

// Host "::1" with port 8443 gives "[::1]:8443": the brackets keep the address's colons apart from
// the port's. Port 443 is left out.
std::string autoridade(const DestinoHttp& d) {
    std::string h = d.host.find(':') != std::string::npos ? "[" + d.host + "]" : d.host;
    if (d.porta != 443)
        h += ":" + std::to_string(d.porta);
    return h;
}

// A redirect's target: an absolute https URL, or a path on the same origin.
std::optional<std::string> destino_redirecionamento(const DestinoHttp& atual,
                                                    std::string_view local) {
    if (local.starts_with("https://"))
        return std::string(local);
    if (local.starts_with("/") && !local.starts_with("//"))
        return "https://" + autoridade(atual) + std::string(local);
    return std::nullopt;
}

// When proximo is set, resultado holds the redirect's head with an empty body.
struct Passo {
    Resultado_ resultado;
    std::optional<std::string> proximo;  // a redirect to follow
};

// One request on a fresh connection.
asio::awaitable<Passo> um_pedido(std::shared_ptr<Conexao> c, DestinoHttp d, OpcoesObter opcoes,
                                 bool pode_redirecionar) {
    auto ex = co_await asio::this_coro::executor;
    auto [er, enderecos] = co_await c->resolver.async_resolve(d.host, std::to_string(d.porta),
                                                              as_tuple(use_awaitable));
    if (er)
        co_return Passo{falha_de(*c, er, true), std::nullopt};
    auto& fluxo = c->fluxo.emplace(ex, c->contexto);
    boost::system::error_code ip_ec;
    asio::ip::make_address(d.host, ip_ec);
    // SNI carries names only, so it is skipped when make_address accepts the host as an IP
    // literal.
    if (ip_ec && !SSL_set_tlsext_host_name(fluxo.native_handle(), d.host.c_str()))
        co_return Passo{
            std::unexpected(FalhaObter{FalhaObter::Tipo::Transporte, "falha no TLS (SNI)"}),
            std::nullopt};
    // Both settings must be in place before the handshake, which is where the certificate chain
    // and the host name are checked.
    fluxo.set_verify_mode(ssl::verify_peer);
    fluxo.set_verify_callback(ssl::host_name_verification(d.host));
    auto [ec, _] =
        co_await beast::get_lowest_layer(fluxo).async_connect(enderecos, as_tuple(use_awaitable));
    if (ec)
        co_return Passo{falha_de(*c, ec, true), std::nullopt};
    auto [eh] = co_await fluxo.async_handshake(ssl::stream_base::client, as_tuple(use_awaitable));
    if (eh)
        co_return Passo{falha_de(*c, eh), std::nullopt};

    http::request<http::empty_body> pedido{http::verb::get, d.alvo, 11};
    pedido.set(http::field::host, autoridade(d));
    auto [ew, __] = co_await http::async_write(fluxo, pedido, as_tuple(use_awaitable));
    if (ew)
        co_return Passo{falha_de(*c, ew), std::nullopt};

    // May already hold the first body bytes after the head is read, so the body read must use the
    // same buffer.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> leitor;
    // No limit while the head is read, so that an error status is seen before the length;
    // the limit applies from the body on.
    leitor.body_limit(boost::none);
    auto [eh2, ___] =
        co_await http::async_read_header(fluxo, buffer, leitor, as_tuple(use_awaitable));
    if (eh2)
        co_return Passo{falha_de(*c, eh2), std::nullopt};

    const auto& cabeca = leitor.get();
    RespostaObtida r;
    r.status = cabeca.result_int();
    r.motivo = std::to_string(r.status) + " " + std::string(cabeca.reason());
    // An error status is returned as a value, not as a FalhaObter, so callers have to look at
    // status themselves.
    if (r.status >= 400 && r.status <= 599)
        co_return Passo{r, std::nullopt};
    // With no hop left, or without a Location, a 3xx is treated as an ordinary response and its
    // body is read.
    if (r.status >= 300 && r.status <= 399 && pode_redirecionar) {
        auto local = cabeca.find(http::field::location);
        if (local != cabeca.end()) {
            auto proximo = destino_redirecionamento(d, local->value());
            if (!proximo)
                co_return Passo{
                    std::unexpected(FalhaObter{FalhaObter::Tipo::Transporte,
                                               "redirecionamento para endereço não permitido: " +
                                                   std::string(local->value())}),
                    std::nullopt};
            co_return Passo{std::move(r), std::move(proximo)};
        }
    }
    // A chunked response announces no length and is refused here. With a limit of 1000, an
    // announced 1001 is refused before the body read starts.
    if (opcoes.exigir_tamanho) {
        auto tamanho = leitor.content_length();
        if (!tamanho || (opcoes.limite_corpo && *tamanho > *opcoes.limite_corpo))
            co_return Passo{std::unexpected(FalhaObter{FalhaObter::Tipo::Tamanho,
                                                       "tamanho ausente ou acima do limite"}),
                            std::nullopt};
    }
    leitor.body_limit(opcoes.limite_corpo.value_or(LIMITE_CORPO_PADRAO));
    // From here on falha_de reports Corpo, which tells callers that the head did arrive.
    c->lendo_corpo = true;
    auto [eb, ____] = co_await http::async_read(fluxo, buffer, leitor, as_tuple(use_awaitable));
    // Tested before the general case, which would report an oversized body as Corpo.
    if (eb == http::error::body_limit)
        co_return Passo{std::unexpected(FalhaObter{FalhaObter::Tipo::Tamanho, eb.message()}),
                        std::nullopt};
    if (eb)
        co_return Passo{falha_de(*c, eb), std::nullopt};
    r.corpo = std::move(leitor.get().body());
    co_return Passo{r, std::nullopt};
}

asio::awaitable<Resultado_> obter_no_strand(std::string url, OpcoesObter opcoes, Relogio& relogio) {
    auto ex = co_await asio::this_coro::executor;
    auto c = std::make_shared<Conexao>(ex);
    boost::system::error_code ec;
    c->contexto.set_default_verify_paths(ec);
    if (ec)
        co_return std::unexpected(FalhaObter{FalhaObter::Tipo::Transporte, ec.message()});
    // Started once, before the first hop, so prazo covers all redirects together. It runs on the
    // same strand as the request, and its shared_ptr keeps the Conexao alive until it ends.
    asio::co_spawn(ex, vigiar(c, relogio, opcoes.prazo),
                   asio::bind_cancellation_slot(c->parar_vigia.slot(), asio::detached));
    Resultado_ resultado = std::unexpected(FalhaObter{});
    for (int i = 0;; ++i) {
        // Checked on every hop, so neither the first URL nor a redirect's target is requested
        // without TLS.
        auto destino = analisar_url_http(url);
        if (!destino || !destino->tls) {
            resultado = std::unexpected(
                FalhaObter{FalhaObter::Tipo::Transporte,
                           destino ? "endereço não é https: " + url : destino.error().texto()});
            break;
        }
        // With a maximum of 5, hops 0 to 4 may redirect and hop 5 may not, which makes at most six
        // requests.
        auto passo =
            co_await um_pedido(c, std::move(*destino), opcoes, i < MAXIMO_REDIRECIONAMENTOS);
        resultado = std::move(passo.resultado);
        auto& proximo = passo.proximo;
        c->fechar();
        if (!resultado || !proximo)
            break;
        // The watcher fires only once. If it fired between hops, nothing would be left to stop the
        // next connection, so the loop has to end here.
        if (c->expirou) {
            resultado = std::unexpected(FalhaObter{FalhaObter::Tipo::Transporte, "tempo esgotado"});
            break;
        }
        url = std::move(*proximo);
        c->fluxo.reset();
    }
    // Set before the signal, so that a watcher whose sleep has already ended leaves without
    // touching the connection.
    c->terminado = true;
    c->parar_vigia.emit(asio::cancellation_type::terminal);
    co_return resultado;
}

}  // namespace

// The strand serialises request and watcher even when the caller's executor runs on several
// threads. relogio is kept by reference and must outlive the exchange.
asio::awaitable<std::expected<RespostaObtida, FalhaObter>> obter_https(std::string url,
                                                                       OpcoesObter opcoes,
                                                                       Relogio& relogio) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, obter_no_strand(std::move(url), opcoes, relogio),
                                      use_awaitable);
}

}  // namespace telvix::app
