/*
 * Pairs agents with client machines and relays their session messages, over WebSocket with or
 * without TLS, and answers telemetry posts on the same port. aceitar starts one atender per
 * socket; servir_http reads the first HTTP request and either answers it or upgrades to WebSocket.
 * From then on a read loop passes each message to tratar, while escritor sends what enviar has
 * queued. The maps in Impl hold codes, machines and sessions without a lock, so the io_context
 * must be run by a single thread. When a connection ends, desligar closes its sessions and tells
 * the other side.
 */
#include "sinalizacao/servidor.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include <deque>
#include <iostream>
#include <map>
#include <set>

namespace telvix::ferramentas {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using json = nlohmann::json;

namespace {

// Makes each co_await return its error code as a value instead of throwing it, so callers unpack
// [ec, ...] and must look at ec themselves.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

std::string uuid_v4() {
    unsigned char b[16];
    RAND_bytes(b, sizeof b);
    // Version and variant bits of a random UUID: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
    // becomes 0xbf.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

std::string nove_digitos() {
    unsigned char b[8];
    RAND_bytes(b, sizeof b);
    std::uint64_t v = 0;
    for (auto x : b)
        v = (v << 8) | x;
    // Lands between 100000000 and 999999999, so the text has nine digits and never a leading zero.
    // A remainder of 5 gives "100000005".
    auto n = 100000000 + v % 900000000;
    return std::to_string(n);
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both. Its running
// time does not depend on where the first difference lies.
bool senha_confere(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Null when the key is absent or its value is not a string. The pointer leads into `j` and is
// valid only while `j` lives unchanged.
const std::string* texto(const json& j, const char* chave) {
    auto it = j.find(chave);
    if (it == j.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string*>();
}

constexpr std::string_view CAMINHO_TELEMETRIA = "/api/telemetria";
// Far above one telemetry record (well under 1 KiB) and any upgrade request.
constexpr std::uint64_t LIMITE_CORPO_HTTP = 64 * 1024;
// what is still read of a refused body before the connection closes
constexpr std::uint64_t LIMITE_DESCARTE_HTTP = 4 * 1024 * 1024;
// Counted in bytes after the control characters are dropped; the ellipsis is added on top.
constexpr std::size_t LIMITE_NOME_EVENTO = 64;

// An event name as one short log line shows it: control characters (C0, DEL and C1) are
// dropped and a long name is cut at a character boundary. `nome` is valid UTF-8 (the JSON
// reader refuses anything else).
std::string nome_para_log(std::string_view nome) {
    std::string s;
    for (std::size_t i = 0; i < nome.size(); ++i) {
        auto c = static_cast<unsigned char>(nome[i]);
        if (c < 0x20 || c == 0x7f)
            continue;
        // In UTF-8 the C1 controls are 0xc2 followed by 0x80 to 0x9f, and both bytes are skipped.
        // A no-break space, 0xc2 0xa0, stays.
        if (c == 0xc2 && i + 1 < nome.size()) {
            auto d = static_cast<unsigned char>(nome[i + 1]);
            if (d >= 0x80 && d <= 0x9f) {
                ++i;
                continue;
            }
        }
        s += nome[i];
    }
    if (s.size() > LIMITE_NOME_EVENTO) {
        auto n = LIMITE_NOME_EVENTO;
        // s[n] is the first byte to be cut off. If it continues a character, the cut moves back to
        // where that character starts: a two-byte letter in bytes 63 and 64 gives n = 63 and is
        // dropped whole.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80)
            --n;
        s.resize(n);
        s += "…";
    }
    return s;
}

}  // namespace

// State of one WebSocket, shared by its read loop and its escritor. Sessions and the code table
// hold it only weakly, so it goes away when those two finish.
struct Conexao {
    enum class Lado { Maquina, Viewer };
    // The timer never expires by itself. It serves as a wake-up signal: cancelling it ends the
    // wait in escritor.
    Conexao(asio::any_io_executor ex, Lado l) : lado(l), sinal(ex) {
        sinal.expires_at(asio::steady_timer::time_point::max());
    }
    Lado lado;
    // Messages queue here because a WebSocket stream allows one write at a time; escritor is the
    // only one that writes them.
    std::deque<std::string> saida;
    asio::steady_timer sinal;
    bool fechar_pedido = false;
    // machine side
    bool hello = false;
    std::string machine_id, codigo, versao_app;
    // viewer side
    bool destravada = false;
    // Counts over the whole connection; a correct password does not reset it.
    unsigned falhas_senha = 0;
    unsigned pedidos = 0;
    // Id of the viewer's current session, empty when it has none. encerrar_sessao clears it, which
    // lets the viewer connect again.
    std::string sessao;

    // Never blocks. If escritor is in the middle of a write, the cancel finds no waiter, but the
    // queue is looked at again after that write.
    void enviar(const json& j) {
        saida.push_back(j.dump());
        sinal.cancel();
    }
    // Only asks for the close: escritor first sends what is still queued.
    void fechar() {
        fechar_pedido = true;
        sinal.cancel();
    }
};

// Pending until the machine accepts. The map in Impl owns it, and the weak pointers may be empty
// once a side has gone, so each use locks and tests them.
struct SessaoSinal {
    std::string id;
    std::weak_ptr<Conexao> maquina, viewer;
    std::string rotulo;
    bool aceita = false;
    std::unique_ptr<asio::steady_timer> espera;
};

// Shared ownership because coroutines and timers can outlast the ServidorSinalizacao; each keeps a
// pointer to this object while it may still use it. The io_context is only referenced and has to
// outlive them all.
struct ServidorSinalizacao::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, ConfigServidor c) : io(io), cfg(std::move(c)), aceitador(io) {
        // TLS needs both the certificate and the key; with only one of them the server speaks
        // plain HTTP and WebSocket.
        if (!cfg.cert_pem.empty() && !cfg.chave_pem.empty()) {
            ssl.emplace(asio::ssl::context::tls_server);
            ssl->use_certificate_chain(asio::buffer(cfg.cert_pem));
            ssl->use_private_key(asio::buffer(cfg.chave_pem), asio::ssl::context::pem);
        }
    }

    asio::io_context& io;
    ConfigServidor cfg;
    tcp::acceptor aceitador;
    std::optional<asio::ssl::context> ssl;
    // Entries are never removed, so a machine that reconnects with the same id gets its earlier
    // code back while the server runs.
    std::map<std::string, std::string> codigo_por_maquina;  // machine_id -> code
    std::map<std::string, std::weak_ptr<Conexao>> maquina_por_codigo;
    std::map<std::string, std::shared_ptr<SessaoSinal>> sessoes;
    bool parado = false;

    // ---- accepting -------------------------------------------------------------------
    asio::awaitable<void> aceitar() {
        auto eu = shared_from_this();
        while (!parado) {
            auto [ec, sock] = co_await aceitador.async_accept(kToken);
            if (ec) {
                // Closing the acceptor in parar ends the loop here. Any other error concerns a
                // single attempt, and accepting goes on.
                if (ec == asio::error::operation_aborted)
                    co_return;
                continue;
            }
            asio::co_spawn(io, atender(std::move(sock)), asio::detached);
        }
    }

    asio::awaitable<void> atender(tcp::socket sock) {
        auto eu = shared_from_this();
        try {
            if (ssl) {
                beast::ssl_stream<beast::tcp_stream> s(beast::tcp_stream(std::move(sock)), *ssl);
                // A client that connects and stays silent is dropped after 10 seconds instead of
                // holding the coroutine forever.
                beast::get_lowest_layer(s).expires_after(std::chrono::seconds(10));
                auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::server, kToken);
                if (ec)
                    co_return;
                co_await servir_http(std::move(s));
            } else {
                co_await servir_http(beast::tcp_stream(std::move(sock)));
            }
        } catch (const std::exception& e) {
            std::cerr << "sinalizacao: conexão encerrada por erro: " << e.what() << "\n";
        }
    }

    static http::response<http::string_body> resposta(http::status status, unsigned versao,
                                                      std::string corpo = {}) {
        http::response<http::string_body> r{status, versao};
        r.keep_alive(false);
        if (status == http::status::method_not_allowed)
            r.set(http::field::allow, "POST");
        if (!corpo.empty())
            r.set(http::field::content_type, "text/plain; charset=utf-8");
        r.body() = std::move(corpo);
        r.prepare_payload();
        return r;
    }

    // One telemetry record per POST, as the program sends them; the record is only checked
    // for its shape and its event name logged, never stored.
    http::status telemetria(const http::request<http::string_body>& req) {
        if (req.method() != http::verb::post)
            return http::status::method_not_allowed;
        auto tipo = req[http::field::content_type];
        // Parameters after the semicolon are ignored: "application/json; charset=utf-8" passes.
        // Without a semicolon find returns npos and the whole value is compared.
        if (tipo.substr(0, tipo.find(';')) != "application/json")
            return http::status::unsupported_media_type;
        // With exceptions off, bad JSON comes back as a discarded value, which is not an object
        // and so ends as bad_request.
        json j = json::parse(req.body(), nullptr, false);
        auto evento = j.is_object() ? texto(j, "evento") : nullptr;
        if (!evento)
            return http::status::bad_request;
        registrar("telemetria: " + nome_para_log(*evento));
        return http::status::no_content;
    }

    void registrar(const std::string& linha) {
        if (cfg.registrar)
            cfg.registrar(linha);
        else
            std::cerr << "sinalizacao: " << linha << "\n";
    }

    // The rest of a refused body may still be on its way: closing with it unread would reset
    // the connection under the client, which then loses the answer. What follows is read and
    // dropped, within a bound of bytes and time.
    template <class Proximo>
    static asio::awaitable<void> descartar_restante(Proximo& prox) {
        // Set once for the whole drain, not renewed by each read, so a slow sender cannot stretch
        // it beyond 5 seconds.
        beast::get_lowest_layer(prox).expires_after(std::chrono::seconds(5));
        std::array<char, 16 * 1024> lixo;
        for (std::uint64_t total = 0; total < LIMITE_DESCARTE_HTTP;) {
            auto [ec, n] = co_await prox.async_read_some(asio::buffer(lixo), kToken);
            if (ec)
                break;
            total += n;
        }
    }

    template <class Proximo>
    asio::awaitable<void> servir_http(Proximo prox) {
        beast::flat_buffer buf;
        http::request_parser<http::string_body> leitor;
        // Has to be set before the read, because the parser applies it while the body arrives.
        leitor.body_limit(LIMITE_CORPO_HTTP);
        beast::get_lowest_layer(prox).expires_after(std::chrono::seconds(10));
        auto [ec, n] = co_await http::async_read(prox, buf, leitor, kToken);
        // The request was never fully parsed, so the answer uses a fixed HTTP/1.1 instead of the
        // request's version.
        if (ec == http::error::body_limit) {
            auto r = resposta(http::status::payload_too_large, 11);
            r.keep_alive(false);
            co_await http::async_write(prox, r, kToken);
            co_await descartar_restante(prox);
            co_return;
        }
        if (ec)
            co_return;
        auto req = leitor.release();
        if (req.target() == CAMINHO_TELEMETRIA) {
            auto r = resposta(telemetria(req), req.version());
            co_await http::async_write(prox, r, kToken);
            co_return;
        }
        std::optional<Conexao::Lado> lado;
        if (req.target() == "/ws/agent")
            lado = Conexao::Lado::Maquina;
        else if (req.target() == "/ws/viewer")
            lado = Conexao::Lado::Viewer;
        if (!lado || !websocket::is_upgrade(req)) {
            auto r = resposta(http::status::not_found, req.version(), "não encontrado\n");
            co_await http::async_write(prox, r, kToken);
            co_return;
        }
        // The WebSocket layer has its own timeouts, set below. The 10-second deadline of the HTTP
        // read would otherwise still run and cut the connection.
        beast::get_lowest_layer(prox).expires_never();
        auto ws = std::make_shared<websocket::stream<Proximo>>(std::move(prox));
        ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws->read_message_max(1 << 20);
        // The upgrade request has already been read from the socket, so it is passed in rather
        // than read again.
        auto [ec2] = co_await ws->async_accept(req, kToken);
        if (ec2)
            co_return;
        auto c = std::make_shared<Conexao>(io.get_executor(), *lado);
        // Started only after the upgrade succeeds. It shares ws and c with this loop, and
        // whichever finishes last releases them.
        asio::co_spawn(io, escritor(ws, c), asio::detached);
        for (;;) {
            beast::flat_buffer entrada;
            auto [er, m] = co_await ws->async_read(entrada, kToken);
            if (er)
                break;
            // A binary frame gets an error message but does not end the connection.
            if (!ws->got_text()) {
                c->enviar({{"tipo", "error"},
                           {"code", "mensagem_invalida"},
                           {"message", "quadro binário não é aceito"}});
                continue;
            }
            tratar(c, beast::buffers_to_string(entrada.data()));
            // Set when a machine's first message is not hello, or by escritor after a failed
            // write.
            if (c->fechar_pedido)
                break;
        }
        // fechar wakes escritor, so that it sends the rest and closes; desligar then ends the
        // sessions this connection was part of.
        c->fechar();
        desligar(c);
    }

    template <class Ws>
    asio::awaitable<void> escritor(std::shared_ptr<Ws> ws, std::shared_ptr<Conexao> c) {
        auto eu = shared_from_this();
        for (;;) {
            while (!c->saida.empty()) {
                // Moved out of the queue into a local, since the buffer must stay valid until the
                // write completes.
                auto m = std::move(c->saida.front());
                c->saida.pop_front();
                ws->text(true);
                auto [ec, n] = co_await ws->async_write(asio::buffer(m), kToken);
                if (ec) {
                    c->fechar_pedido = true;
                    co_return;
                }
            }
            // Reached only with an empty queue, so an error sent just before fechar goes out ahead
            // of the close frame.
            if (c->fechar_pedido) {
                auto [ec] = co_await ws->async_close(websocket::close_code::normal, kToken);
                (void)ec;
                co_return;
            }
            // Nothing suspends between the checks above and this wait, so on a single thread no
            // wake-up can slip in between and be lost. The wait normally ends with a cancel, so
            // its error code says nothing.
            auto [ec] = co_await c->sinal.async_wait(kToken);
            (void)ec;
        }
    }

    // ---- protocol --------------------------------------------------------------------
    static void erro(Conexao& c, const std::string& code, const std::string& msg) {
        c.enviar({{"tipo", "error"}, {"code", code}, {"message", msg}});
    }

    void tratar(const std::shared_ptr<Conexao>& c, const std::string& texto_msg) {
        json j = json::parse(texto_msg, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            erro(*c, "mensagem_invalida", "JSON inválido");
            return;
        }
        auto tipo = texto(j, "tipo");
        if (!tipo) {
            erro(*c, "mensagem_invalida", "campo tipo ausente");
            return;
        }
        if (c->lado == Conexao::Lado::Maquina)
            da_maquina(c, *tipo, j);
        else
            do_viewer(c, *tipo, j);
    }

    // Finds the session only; callers must still check that it belongs to the connection that
    // named it.
    std::shared_ptr<SessaoSinal> sessao_de(const json& j) {
        auto id = texto(j, "session_id");
        if (!id)
            return nullptr;
        auto it = sessoes.find(*id);
        return it == sessoes.end() ? nullptr : it->second;
    }

    std::vector<std::string> rotulos_aceitos(const std::shared_ptr<Conexao>& m) {
        std::vector<std::string> r;
        for (auto& [_, s] : sessoes)
            if (s->aceita && s->maquina.lock() == m)
                r.push_back(s->rotulo);
        return r;
    }

    // Sends nothing: callers tell the two sides first. They must hold their own shared_ptr,
    // because the erase drops the map's and s->id is still in use during it.
    void encerrar_sessao(const std::shared_ptr<SessaoSinal>& s) {
        if (s->espera)
            s->espera->cancel();
        // The id is compared so that ending one session cannot clear another that the viewer has
        // since opened.
        if (auto v = s->viewer.lock(); v && v->sessao == s->id)
            v->sessao.clear();
        sessoes.erase(s->id);
    }

    void da_maquina(const std::shared_ptr<Conexao>& c, const std::string& tipo, const json& j) {
        if (!c->hello) {
            if (tipo != "hello") {
                erro(*c, "hello_esperado", "a primeira mensagem deve ser hello");
                c->fechar();
                return;
            }
            auto v = j.find("versao");
            // Text such as "2" or a negative number is refused like a version that is too low. The
            // connection stays open, and a new hello may follow.
            if (v == j.end() || !v->is_number_unsigned() ||
                v->get<std::uint64_t>() < cfg.versao_minima) {
                erro(*c, "version_mismatch", "Versão do Telvix não suportada.");
                return;
            }
            c->hello = true;
            auto mid = texto(j, "machine_id");
            if (auto av = texto(j, "agent_version"))
                c->versao_app = *av;
            c->machine_id = mid ? *mid : uuid_v4();
            // operator[] creates an empty entry for an unknown machine; empty means that no code
            // has been drawn yet.
            auto& codigo = codigo_por_maquina[c->machine_id];
            if (codigo.empty()) {
                do
                    codigo = nove_digitos();
                while (maquina_por_codigo.contains(codigo));
            }
            c->codigo = codigo;
            // A newer connection with the same id takes over the code; desligar allows for this
            // when the older one ends.
            maquina_por_codigo[codigo] = c;
            c->enviar({{"tipo", "code_assigned"}, {"code", codigo}, {"machine_id", c->machine_id}});
            return;
        }
        if (tipo == "heartbeat")
            return;
        auto s = sessao_de(j);
        // A machine may act only on its own sessions. Another machine's id gets the same answer as
        // one that does not exist.
        if (!s || s->maquina.lock() != c) {
            erro(*c, "sessao_desconhecida", "sessão desconhecida");
            return;
        }
        auto v = s->viewer.lock();
        if (tipo == "accept_connection") {
            // A repeated accept is ignored, so the viewer receives connect_accepted once.
            if (s->aceita)
                return;
            s->aceita = true;
            if (s->espera)
                s->espera->cancel();
            json turn = {{"urls", cfg.turn_urls},
                         {"username", cfg.turn_usuario},
                         {"credential", cfg.turn_senha}};
            // aceita is already set, so the list contains this session's own label, which is taken
            // out: with Ana connected and Bia just accepted, Bia is told only of Ana.
            auto outros = rotulos_aceitos(c);
            std::erase(outros, s->rotulo);
            if (v)
                v->enviar({{"tipo", "connect_accepted"},
                           {"session_id", s->id},
                           {"cliente_versao", c->versao_app},
                           {"atendentes", outros},
                           {"turn", turn}});
        } else if (tipo == "reject_connection") {
            if (v)
                v->enviar({{"tipo", "connect_rejected"}, {"reason", "refused"}});
            encerrar_sessao(s);
        } else if (tipo == "connect_progress") {
            // the desktop's own dialog of an approved request, for the waiting agent
            auto etapa = texto(j, "stage");
            // Progress matters only while the agent waits; after acceptance it is dropped.
            if (v && !s->aceita)
                v->enviar({{"tipo", "connect_progress"},
                           {"session_id", s->id},
                           {"stage", etapa ? *etapa : ""}});
        } else if (tipo == "answer" || tipo == "ice_candidate") {
            if (v)
                v->enviar(j);
        } else if (tipo == "session_ended") {
            // The same message means two things to the viewer: the end of an accepted session, or
            // the refusal of a pending one, with "refused" when no reason is given.
            auto r = texto(j, "reason");
            if (v) {
                if (s->aceita)
                    v->enviar({{"tipo", "session_ended"}, {"reason", r ? *r : ""}});
                else
                    v->enviar({{"tipo", "connect_rejected"}, {"reason", r ? *r : "refused"}});
            }
            encerrar_sessao(s);
        } else {
            erro(*c, "tipo_desconhecido", "tipo desconhecido: " + tipo);
        }
    }

    void do_viewer(const std::shared_ptr<Conexao>& c, const std::string& tipo, const json& j) {
        if (tipo == "unlock") {
            // Checked before the password: with a limit of 3, a fourth try after three failures is
            // refused even if it is right.
            if (c->falhas_senha >= cfg.max_tentativas_senha) {
                erro(*c, "rate_limited", "Muitas tentativas.");
                return;
            }
            auto p = texto(j, "password");
            // An empty configured password unlocks nothing, even when the agent sends an empty
            // one.
            if (p && !cfg.senha_atendentes.empty() && senha_confere(*p, cfg.senha_atendentes)) {
                c->destravada = true;
                c->enviar({{"tipo", "unlocked"}});
            } else {
                ++c->falhas_senha;
                erro(*c, "bad_password", "Senha inválida.");
            }
            return;
        }
        if (!c->destravada) {
            erro(*c, "locked", "Destrave com a senha primeiro.");
            return;
        }
        if (tipo == "connect_by_code") {
            // Every request counts, including those refused further down, so trying out codes uses
            // up the allowance. With a limit of 2 the third is refused.
            if (c->pedidos >= cfg.max_pedidos) {
                erro(*c, "rate_limited", "Muitos pedidos de conexão.");
                return;
            }
            ++c->pedidos;
            auto code = texto(j, "code");
            if (!code) {
                erro(*c, "mensagem_invalida", "code ausente");
                return;
            }
            if (!c->sessao.empty()) {
                erro(*c, "sessao_ativa", "esta conexão já tem uma sessão");
                return;
            }
            auto it = maquina_por_codigo.find(*code);
            // An unknown code and a machine whose connection has gone both give null and the same
            // code_not_found.
            auto m = it == maquina_por_codigo.end() ? nullptr : it->second.lock();
            if (!m) {
                c->enviar({{"tipo", "connect_rejected"}, {"reason", "code_not_found"}});
                return;
            }
            unsigned aceitas = 0;
            // A machine handles one pending request at a time, so the first one found ends the
            // search. The others are accepted sessions, counted against max_atendentes: with a
            // limit of 3, the fourth agent gets machine_full.
            for (auto& [_, s] : sessoes) {
                if (s->maquina.lock() != m)
                    continue;
                if (!s->aceita) {
                    c->enviar({{"tipo", "connect_rejected"}, {"reason", "machine_pending"}});
                    return;
                }
                ++aceitas;
            }
            if (aceitas >= cfg.max_atendentes) {
                c->enviar({{"tipo", "connect_rejected"}, {"reason", "machine_full"}});
                return;
            }
            auto s = std::make_shared<SessaoSinal>();
            s->id = uuid_v4();
            s->maquina = m;
            s->viewer = c;
            auto at = j.find("atendente");
            s->rotulo = (at != j.end() && at->is_string()) ? at->get<std::string>() : "";
            sessoes[s->id] = s;
            c->sessao = s->id;
            json turn = {{"urls", cfg.turn_urls},
                         {"username", cfg.turn_usuario},
                         {"credential", cfg.turn_senha},
                         {"ttl_secs", cfg.turn_ttl}};
            // The new session is not accepted yet, so ja_atendendo lists only the agents already
            // connected.
            m->enviar({{"tipo", "connect_request"},
                       {"session_id", s->id},
                       {"viewer_label", s->rotulo},
                       {"turn", turn},
                       {"ja_atendendo", rotulos_aceitos(m)}});
            c->enviar({{"tipo", "connect_pending"}, {"session_id", s->id}});
            s->espera = std::make_unique<asio::steady_timer>(io, cfg.espera_cliente);
            // The session owns the timer, so a strong pointer in the handler would make the two
            // keep each other alive until it fired.
            std::weak_ptr<SessaoSinal> fraca = s;
            auto eu = shared_from_this();
            s->espera->async_wait([this, eu, fraca](boost::system::error_code ec) {
                auto s = fraca.lock();
                // A cancel can come too late, when the handler is already queued without an error.
                // That is why acceptance and presence in the map are checked as well as ec.
                if (ec || !s || s->aceita || !sessoes.contains(s->id))
                    return;
                if (auto v = s->viewer.lock())
                    v->enviar({{"tipo", "connect_rejected"}, {"reason", "timeout"}});
                if (auto m = s->maquina.lock())
                    m->enviar(
                        {{"tipo", "session_ended"}, {"session_id", s->id}, {"reason", "timeout"}});
                encerrar_sessao(s);
            });
            return;
        }
        auto s = sessao_de(j);
        if (!s || s->viewer.lock() != c) {
            erro(*c, "sessao_desconhecida", "sessão desconhecida");
            return;
        }
        auto m = s->maquina.lock();
        if (tipo == "offer" || tipo == "ice_candidate") {
            // The machine receives no offer or candidate before it has accepted.
            if (!s->aceita) {
                erro(*c, "sessao_nao_aceita", "a sessão ainda não foi aceita");
                return;
            }
            if (m)
                m->enviar(j);
        } else if (tipo == "disconnect") {
            if (m)
                m->enviar({{"tipo", "session_ended"},
                           {"session_id", s->id},
                           {"reason", "viewer_disconnect"}});
            encerrar_sessao(s);
        } else {
            erro(*c, "tipo_desconhecido", "tipo desconhecido: " + tipo);
        }
    }

    void desligar(const std::shared_ptr<Conexao>& c) {
        // Collected first, because encerrar_sessao erases from sessoes and would invalidate the
        // iterator of a loop over it.
        std::vector<std::shared_ptr<SessaoSinal>> afetadas;
        for (auto& [_, s] : sessoes)
            if (s->maquina.lock() == c || s->viewer.lock() == c)
                afetadas.push_back(s);
        for (auto& s : afetadas) {
            if (c->lado == Conexao::Lado::Maquina) {
                if (auto v = s->viewer.lock()) {
                    if (s->aceita)
                        v->enviar({{"tipo", "session_ended"}, {"reason", "peer_encerrou"}});
                    else
                        v->enviar({{"tipo", "connect_rejected"}, {"reason", "code_not_found"}});
                }
            } else if (auto m = s->maquina.lock()) {
                m->enviar({{"tipo", "session_ended"},
                           {"session_id", s->id},
                           {"reason", s->aceita ? "viewer_disconnected" : "aprovacao_cancelada"}});
            }
            encerrar_sessao(s);
        }
        if (c->lado == Conexao::Lado::Maquina && !c->codigo.empty()) {
            auto it = maquina_por_codigo.find(c->codigo);
            // After a reconnect the code may already point to the newer connection, which must
            // stay reachable.
            if (it != maquina_por_codigo.end() && it->second.lock() == c)
                maquina_por_codigo.erase(it);
        }
    }
};

ServidorSinalizacao::ServidorSinalizacao(asio::io_context& io, ConfigServidor cfg)
    : impl_(std::make_shared<Impl>(io, std::move(cfg))) {}

ServidorSinalizacao::~ServidorSinalizacao() {
    parar();
}

// Throws when the address is invalid or cannot be bound. With port 0 the system picks one, so the
// port is read back from the socket. Nothing is accepted until the io_context runs.
std::uint16_t ServidorSinalizacao::iniciar() {
    auto& a = impl_->aceitador;
    tcp::endpoint ep(asio::ip::make_address(impl_->cfg.endereco), impl_->cfg.porta);
    a.open(ep.protocol());
    // Only has an effect when set before bind.
    a.set_option(asio::socket_base::reuse_address(true));
    a.bind(ep);
    a.listen();
    asio::co_spawn(impl_->io, impl_->aceitar(), asio::detached);
    return a.local_endpoint().port();
}

// May be called again, as the destructor does after an explicit stop. Closing the acceptor stops
// new connections; those already open carry on.
void ServidorSinalizacao::parar() {
    if (!impl_ || impl_->parado)
        return;
    impl_->parado = true;
    boost::system::error_code ec;
    impl_->aceitador.close(ec);
}

// Also answers for a machine that is offline now; empty if it never said hello.
std::string ServidorSinalizacao::codigo_de(const std::string& machine_id) const {
    auto it = impl_->codigo_por_maquina.find(machine_id);
    return it == impl_->codigo_por_maquina.end() ? "" : it->second;
}

}  // namespace telvix::ferramentas
