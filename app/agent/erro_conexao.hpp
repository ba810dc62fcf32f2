#pragma once
// How a signalling session failed, kept apart enough to tell the categories that
// telemetry reports.
#include <boost/system/error_code.hpp>

#include <string>

namespace telvix::app {

struct ErroConexao {
    enum class Tipo {
        Fechada,       // the WebSocket was closed, or already closed
        Io,            // an I/O failure under the WebSocket client
        Tls,           // TLS handshake or stream failure
        LimiteOuUtf8,  // message/frame too big, buffer full, invalid UTF-8
        Protocolo,     // WebSocket protocol violation
        Url,           // the URL is invalid or not usable for a WebSocket
        Http,          // the handshake got another HTTP status (status_http)
        HttpFormato,   // malformed HTTP message in the handshake
        IoSimples,     // an I/O error outside the WebSocket client
        Json,          // a message failed to serialise
        Outro,
    };
    Tipo tipo = Tipo::Outro;
    boost::system::error_code io;
    unsigned status_http = 0;
    std::string texto;  // display text

    std::string exibir() const;
};

// "recusada", "interrompida", "tempo_esgotado", "dns" or "io_outro".
std::string classificar_erro_io(const boost::system::error_code& erro, const std::string& texto);

// The category text telemetry reports for a failed session.
std::string classificar_erro_conexao(const ErroConexao& erro);

// Turns an error of the Beast/Asio stack into an ErroConexao.
ErroConexao erro_de_websocket(const boost::system::error_code& ec, std::string contexto);

}  // namespace telvix::app
