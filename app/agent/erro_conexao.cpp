/*
 * Turns errors of the Boost network stack into a short category text for telemetry.
 * erro_de_websocket sorts an error code into an ErroConexao and writes its display text;
 * classificar_erro_conexao later maps that kind to the category and hands I/O failures to
 * classificar_erro_io, which looks at the code first and then at the words of the text. The texts
 * written in the first step therefore take part in the classification.
 */
#include "agent/erro_conexao.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <cctype>

namespace telvix::app {

namespace {
// The unsigned char parameter matters: std::tolower is undefined for negative char values, which
// UTF-8 bytes can be.
std::string minusculas(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

std::string ErroConexao::exibir() const {
    if (!texto.empty())
        return texto;
    // A default io holds no error and tests false, which leads to the fixed text.
    return io ? io.message() : std::string("erro desconhecido");
}

std::string classificar_erro_io(const boost::system::error_code& e, const std::string& texto) {
    namespace err = boost::asio::error;
    if (e == err::connection_refused)
        return "recusada";
    if (e == err::connection_reset || e == err::connection_aborted)
        return "interrompida";
    if (e == err::timed_out || e == boost::beast::error::timeout)
        return "tempo_esgotado";
    // Codes are tested first, so a timeout while resolving stays "tempo_esgotado" though its text
    // contains "resolver". Past this point the words decide: "could not resolve to any address"
    // gives "dns".
    auto t = minusculas(texto.empty() ? e.message() : texto);
    if (t.find("11001") != std::string::npos || t.find("lookup") != std::string::npos ||
        t.find("resolve") != std::string::npos)
        return "dns";
    return "io_outro";
}

std::string classificar_erro_conexao(const ErroConexao& e) {
    using T = ErroConexao::Tipo;
    switch (e.tipo) {
        case T::Fechada:
            return "fechada";
        case T::Io:
        case T::IoSimples:
            return classificar_erro_io(e.io, e.texto);
        case T::Tls:
            return "tls";
        case T::LimiteOuUtf8:
            return "websocket_outro";
        case T::Protocolo:
            return "protocolo";
        case T::Url:
            return "url";
        case T::Http:
            if (e.status_http == 401 || e.status_http == 403)
                return "http_negado";
            if (e.status_http == 404)
                return "http_404";
            if (e.status_http == 407)
                return "proxy_autenticacao";
            // The specific statuses come first; 503 gets here and gives "http_5xx", while 302
            // falls through to "http_outro".
            if (e.status_http >= 500)
                return "http_5xx";
            return "http_outro";
        case T::HttpFormato:
            return "http_formato";
        case T::Json:
        case T::Outro:
            return "outro";
    }
    return "outro";
}

ErroConexao erro_de_websocket(const boost::system::error_code& ec, std::string contexto) {
    namespace ws = boost::beast::websocket;
    ErroConexao e;
    e.io = ec;
    e.texto = contexto.empty() ? ec.message() : contexto + ": " + ec.message();
    if (ec == ws::error::closed || ec == boost::asio::error::eof ||
        ec == boost::asio::error::not_connected) {
        e.tipo = ErroConexao::Tipo::Fechada;
    } else if (ec.category() == boost::asio::error::get_ssl_category() ||
               ec.category() == boost::asio::ssl::error::get_stream_category()) {
        e.tipo = ErroConexao::Tipo::Tls;
    } else if (ec == ws::error::buffer_overflow || ec == ws::error::message_too_big ||
               ec == ws::error::bad_frame_payload) {
        // bad_frame_payload also matches protocol_violation below, so this test has to come first
        // for invalid UTF-8 to be kept apart.
        e.tipo = ErroConexao::Tipo::LimiteOuUtf8;
    } else if (ec.category() ==
               boost::beast::http::make_error_code(boost::beast::http::error::end_of_stream)
                   .category()) {
        e.tipo = ErroConexao::Tipo::HttpFormato;
    } else if (ec == ws::condition::protocol_violation) {
        e.tipo = ErroConexao::Tipo::Protocolo;
    } else if (ec == boost::asio::error::host_not_found ||
               ec == boost::asio::error::host_not_found_try_again ||
               ec == boost::asio::error::no_data ||
               ec.category() == boost::asio::error::get_netdb_category() ||
               ec.category() == boost::asio::error::get_addrinfo_category()) {
        e.tipo = ErroConexao::Tipo::Io;
        // The word "lookup" makes classificar_erro_io answer "dns"; the context passed by the
        // caller is dropped here.
        e.texto = "failed to lookup address information: " + ec.message();
    } else {
        e.tipo = ErroConexao::Tipo::Io;
    }
    return e;
}

}  // namespace telvix::app
