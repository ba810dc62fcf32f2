/*
 * Runs one signalling connection from URL to outcome. sessao_servidor moves the work onto a
 * strand, where sessao_em_strand connects, does the handshakes and hands the stream to a Sessao.
 * That object sends the hello, registers the outgoing queue in the application state and then
 * loops over three sources: queued messages, frames passed on by a separate reader task, and the
 * heartbeat timer. Server messages become state changes, page events or items for a host session.
 * Two flags, code received and version refused, decide which normal outcome is returned; failures
 * come back as ErroConexao.
 */
#include "agent/sessao_servidor.hpp"

#include "agent/mascarar_codigo.hpp"
#include "agent/url_websocket.hpp"
#include "hosts/registro_hosts.hpp"
#include "lib/estado_app.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/log.hpp>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace telvix::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace boost::asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr const char* ALVO = "telvix_app_lib::agent";
// Errors come back as the first tuple element instead of being thrown, so the code after a
// co_await has to test them.
constexpr auto kTok = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds PERIODO_HEARTBEAT{20};

struct Quadro {
    bool texto = false;
    std::string dados;
};
struct FimLeitura {
    boost::system::error_code ec;
};
using Leitura = std::variant<Quadro, FimLeitura>;

// Reads until the stream fails or the receiver is gone. It owns a share of the stream because it
// runs detached and may finish after the Sessao is destroyed; it must therefore touch nothing but
// its two parameters.
template <class Ws>
asio::awaitable<void> ler_quadros(std::shared_ptr<Ws> ws, Remetente<Leitura> tx) {
    for (;;) {
        beast::flat_buffer b;
        auto [ec, n] = co_await ws->async_read(b, kTok);
        if (ec) {
            Leitura fim = FimLeitura{ec};
            // The end travels through the same queue as the frames, so a message read just before
            // it is handled first.
            co_await tx.send(std::move(fim));
            co_return;
        }
        Leitura quadro = Quadro{ws->got_text(), beast::buffers_to_string(b.data())};
        const bool entregue = co_await tx.send(std::move(quadro));
        if (!entregue)
            co_return;
    }
}

// Gives ["a", "b"] for two names and [] for none, with the names escaped for the log.
std::string lista_entre_colchetes(const std::vector<std::string>& l) {
    std::string r = "[";
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (i)
            r += ", ";
        r += "\"" + log::escapar(l[i]) + "\"";
    }
    return r + "]";
}

enum class Escrita { Ok, Falhou, Json };

// One established connection. amb and lim are held by reference and have to outlive the object;
// sessao_em_strand keeps lim in its coroutine frame while it awaits rodar.
template <class Ws>
class Sessao {
  public:
    Sessao(std::shared_ptr<Ws> ws, AmbienteAgente& amb, const LimitesConexao& lim)
        : ws_(std::move(ws)), amb_(amb), lim_(lim) {}

    asio::awaitable<ResultadoSessao> rodar() {
        auto hello = escrever_agent_to_server(amb_.montar_hello());
        if (!hello)
            co_return std::unexpected(
                ErroConexao{ErroConexao::Tipo::Json, {}, 0, hello.error().mensagem});
        ws_->text(true);
        auto [ec, n] = co_await ws_->async_write(asio::buffer(*hello), kTok);
        if (ec)
            co_return std::unexpected(erro_de_websocket(ec, "hello"));

        // Registered after the hello is written, so nothing queued through this channel can reach
        // the server before it.
        auto [tx_saida, rx_saida] = criar_fila_saida_agente();
        registrar_canal_agente(amb_.estado(), std::move(tx_saida));
        // Room for one item makes the reader wait while the loop is busy, which holds back the
        // server instead of piling up frames in memory.
        auto [tx_leitura, rx_leitura] = criar_fila<Leitura>(1);
        auto executor = co_await asio::this_coro::executor;
        auto leitor = ler_quadros(ws_, std::move(tx_leitura));
        // The loop cancels its losing waits at each turn, and a WebSocket read cancelled midway
        // would leave the stream unusable. The read therefore lives in its own task, and the loop
        // waits on the queue instead.
        asio::co_spawn(executor, std::move(leitor), asio::detached);

        auto resultado = co_await laco(rx_saida, rx_leitura);
        // The end: the queue refuses further posts, the connection is dropped without a close
        // frame of our own, and the reader ends on its own.
        rx_saida.close();
        // A reader blocked on a full queue gets false from send and stops; one waiting in
        // async_read stops when the socket below is closed.
        rx_leitura.close();
        boost::system::error_code ignorado;
        beast::get_lowest_layer(*ws_).socket().close(ignorado);
        co_return resultado;
    }

  private:
    // A refused version outranks a received code, since the reconnection policy sets a longer
    // pause for it.
    ResultadoSessaoServidor pelas_marcas() const {
        if (versao_recusada_)
            return ResultadoSessaoServidor::VersaoRecusada;
        return recebeu_codigo_ ? ResultadoSessaoServidor::RecebeuCodigo
                               : ResultadoSessaoServidor::SemCodigo;
    }

    // Leaves the detail of a failure in erro_json_ or erro_escrita_ for laco to report. Beast
    // allows one pending write per stream, so calls must follow one another, as they do inside
    // laco.
    asio::awaitable<Escrita> escrever(const AgentToServer& m) {
        auto texto = escrever_agent_to_server(m);
        if (!texto) {
            erro_json_ = texto.error().mensagem;
            co_return Escrita::Json;
        }
        ws_->text(true);
        auto [ec, n] = co_await ws_->async_write(asio::buffer(*texto), kTok);
        if (ec)
            erro_escrita_ = ec;
        co_return ec ? Escrita::Falhou : Escrita::Ok;
    }

    asio::awaitable<ResultadoSessao> laco(ReceptorAgente& rx_saida, Receptor<Leitura>& rx_leitura) {
        auto& relogio = amb_.relogio();
        auto proximo = relogio.agora() + PERIODO_HEARTBEAT;
        for (;;) {
            auto espera = proximo - relogio.agora();
            // A negative span means the heartbeat is overdue, for example after a slow offer
            // hand-over; it becomes zero so that the timer fires at once.
            if (espera < Relogio::Duracao::zero())
                espera = Relogio::Duracao::zero();
            // All three waits run at once; when one ends the others are cancelled, and every
            // result is kept: a queue item taken by a branch that lost the race (both ready in
            // the same moment) is still handled, never dropped as `a || b` would drop it.
            auto ex = co_await asio::this_coro::executor;
            auto [ordem, e_dormir, e_saida, saida, e_leitura, leitura] =
                co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(ex, relogio.dormir(espera), asio::deferred),
                    asio::co_spawn(ex, rx_saida.recv(), asio::deferred),
                    asio::co_spawn(ex, rx_leitura.recv(), asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            (void)ordem;
            std::optional<Escrita> escrita;
            // An empty exception pointer marks a wait that finished; the cancelled ones carry an
            // exception and are skipped.
            if (!e_saida) {
                if (!saida)
                    co_return pelas_marcas();
                escrita = co_await escrever(*saida);
            }
            // After a failed write the frame is left alone and control falls to the error returns
            // below.
            if (!e_leitura && (!escrita || escrita == Escrita::Ok)) {
                if (!leitura)
                    co_return pelas_marcas();
                if (auto* fim = std::get_if<FimLeitura>(&*leitura)) {
                    // A WebSocket close by the server is a normal end. A connection that drops
                    // without one arrives as another code, such as eof, and counts as a failure in
                    // the reconnection policy.
                    if (fim->ec == websocket::error::closed)
                        co_return pelas_marcas();
                    co_return std::unexpected(erro_de_websocket(fim->ec, "leitura"));
                }
                auto& q = std::get<Quadro>(*leitura);
                if (q.texto) {
                    co_await tratar_texto(q.dados);
                    if (versao_recusada_)
                        co_return pelas_marcas();
                }
            }
            if (!e_dormir && (!escrita || escrita == Escrita::Ok)) {
                // Advancing from the planned time and not from now avoids drift: a heartbeat due
                // at 20 s but sent at 23 s is followed by one due at 40 s.
                proximo += PERIODO_HEARTBEAT;
                const AgentToServer heartbeat{AgentToServer::Heartbeat{}};
                escrita = co_await escrever(heartbeat);
            }
            if (escrita == Escrita::Json)
                co_return std::unexpected(ErroConexao{ErroConexao::Tipo::Json, {}, 0, erro_json_});
            // A connection that cannot be written to is a failure, not a normal end: the loop
            // counts and reports it.
            if (escrita == Escrita::Falhou)
                co_return std::unexpected(erro_de_websocket(erro_escrita_, "escrita"));
        }
    }

    // A message that cannot be parsed is logged and skipped; the session goes on. Offers and
    // candidates go straight to the host session, and what traduzir_mensagem_servidor recognises
    // is dispatched to the matching agir overload.
    asio::awaitable<void> tratar_texto(const std::string& texto) {
        auto lida = ler_server_to_agent(texto);
        if (!lida) {
            log::warn(ALVO, "mensagem do servidor ilegível",
                      {log::exibir("erro", lida.error().mensagem)});
            co_return;
        }
        auto& estado = amb_.estado();
        if (auto* o = std::get_if<ServerToAgent::Offer>(&lida->valor)) {
            // The offer lies inside lida, which this coroutine's frame keeps alive across the
            // wait.
            co_await entregar_offer(*o);
            co_return;
        }
        if (auto* c = std::get_if<ServerToAgent::IceCandidate>(&lida->valor)) {
            enviar_para_host(estado, c->session_id, MensagemHost{c->candidate});
            co_return;
        }
        auto evento = traduzir_mensagem_servidor(std::move(*lida));
        if (!evento)
            co_return;
        std::visit([&](auto& e) { agir(e); }, evento->valor);
    }

    asio::awaitable<void> entregar_offer(const ServerToAgent::Offer& o) {
        auto sid = texto_uuid(o.session_id);
        auto tx = sessao_host_por_id(amb_.estado(), o.session_id);
        if (!tx) {
            log::warn(ALVO, "offer recebida sem host ativo", {log::campo("session_id", sid)});
            co_return;
        }
        // The hand-over waits for room, but not forever: a host that does not take its
        // offer must not hold the signalling connection (and the host may itself be waiting
        // for room in the outgoing queue that this loop drains).
        MensagemHost offer = mensagem_host::Offer{o.sdp, o.session_id};
        auto entrega = tx->send_ate(std::move(offer), amb_.relogio(), lim_.entrega_offer);
        auto r = co_await std::move(entrega);
        if (!r && r.error() == ErroEnvio::Fechada)
            log::warn(ALVO, "offer não entregue ao host (canal fechado)",
                      {log::campo("session_id", sid)});
        else if (!r)
            log::warn(ALVO, "offer não entregue ao host (tempo esgotado)",
                      {log::campo("session_id", sid)});
    }

    // The flag makes the session end as RecebeuCodigo unless the version is refused or an error
    // occurs, and that outcome resets the back-off. The code is logged masked but stored and
    // emitted whole.
    void agir(EventoServidor::CodigoAtribuido& e) {
        recebeu_codigo_ = true;
        log::info(ALVO, "código recebido", {log::campo("codigo", mascarar_codigo(e.codigo))});
        definir_codigo(amb_.estado(), e.codigo);
        amb_.emitir("status", nlohmann::json("conectado"));
        amb_.emitir("codigo", nlohmann::json(e.codigo));
    }
    void agir(EventoServidor::PedidoConexao& e) {
        auto& p = e.pedido;
        auto sid = texto_uuid(p.session_id);
        log::info(ALVO, "pedido de conexão — aguardando o cliente",
                  {log::campo("session_id", sid),
                   log::exibir("ja_atendendo", lista_entre_colchetes(p.ja_atendendo))});
        // Stored before the event goes out, so a page that reacts by reading the state finds the
        // request.
        definir_pedido_pendente(amb_.estado(),
                                PedidoPendente{p.turn, p.session_id, p.viewer_label});
        amb_.emitir("pedido", nlohmann::json{{"session_id", sid},
                                             {"rotulo", p.viewer_label},
                                             {"ja_atendendo", p.ja_atendendo}});
        amb_.janela_sempre_no_topo(true);
    }
    void agir(EventoServidor::SessaoEncerrada& e) {
        log::info(
            ALVO, "sessão encerrada pelo servidor",
            {log::campo("session_id", texto_uuid(e.session_id)), log::campo("motivo", e.reason)});
        encerrar_sessao_host(amb_.estado(), e.session_id);
        // The window and the page change only if a pending request was cleared for this session.
        if (limpar_pedido_pendente(amb_.estado(), e.session_id)) {
            amb_.janela_sempre_no_topo(false);
            amb_.emitir("fim_pedido", nlohmann::json("encerrada"));
        }
    }
    void agir(EventoServidor::VersaoIncompativel&) {
        log::warn(ALVO, "servidor recusou por versão incompatível; é preciso atualizar");
        amb_.emitir("atualizacao_necessaria", std::nullopt);
        // laco tests this flag right after tratar_texto and ends the session.
        versao_recusada_ = true;
    }
    void agir(EventoServidor::Erro& e) {
        log::warn(ALVO, "servidor reportou erro", {log::campo("mensagem", e.message)});
    }

    std::shared_ptr<Ws> ws_;
    AmbienteAgente& amb_;
    const LimitesConexao& lim_;
    bool recebeu_codigo_ = false;
    bool versao_recusada_ = false;
    std::string erro_json_;
    boost::system::error_code erro_escrita_;
};

// Resolve and connect with time limits.
asio::awaitable<std::expected<void, ErroConexao>> conectar_tcp(beast::tcp_stream& s,
                                                               const UrlWebSocket& u,
                                                               const LimitesConexao& lim) {
    asio::ip::tcp::resolver resolvedor(co_await asio::this_coro::executor);
    asio::steady_timer limite(co_await asio::this_coro::executor, lim.resolver);
    auto resolucao = resolvedor.async_resolve(u.host, u.porta, kTok);
    auto expiracao = limite.async_wait(kTok);
    // The || ends with whichever finishes first and cancels the other. Since kTok does not throw,
    // a failed lookup also counts as finished and is seen at once, without waiting for the timer.
    // Index 1 means the timer won.
    auto r = co_await (std::move(resolucao) || std::move(expiracao));
    if (r.index() == 1) {
        co_return std::unexpected(ErroConexao{ErroConexao::Tipo::Io, asio::error::timed_out, 0,
                                              "tempo esgotado ao resolver o nome"});
    }
    auto [ec, resultados] = std::get<0>(r);
    if (ec)
        co_return std::unexpected(erro_de_websocket(ec, "resolver"));
    if (resultados.empty()) {
        co_return std::unexpected(ErroConexao{ErroConexao::Tipo::Io, asio::error::host_not_found, 0,
                                              "could not resolve to any address"});
    }
    // One deadline covers the attempts on the resolved addresses together; passing it gives
    // beast::error::timeout, reported as "tempo_esgotado".
    s.expires_after(lim.conectar);
    auto [ec2, ep] = co_await s.async_connect(resultados, kTok);
    if (ec2)
        co_return std::unexpected(erro_de_websocket(ec2, "conectar"));
    co_return std::expected<void, ErroConexao>{};
}

template <class Ws>
asio::awaitable<std::expected<void, ErroConexao>> handshake(Ws& ws, const UrlWebSocket& u) {
    websocket::response_type resposta;
    auto [ec] = co_await ws.async_handshake(resposta, u.host_cabecalho, u.alvo, kTok);
    if (ec) {
        // A status other than 101 ends here, redirects included: they are not followed. Keeping
        // the status lets classificar_erro_conexao tell 404 from 407, for instance.
        if (ec == websocket::error::upgrade_declined) {
            ErroConexao e{
                ErroConexao::Tipo::Http, ec, resposta.result_int(),
                "o servidor recusou o WebSocket: HTTP " + std::to_string(resposta.result_int())};
            co_return std::unexpected(e);
        }
        co_return std::unexpected(erro_de_websocket(ec, "handshake"));
    }
    co_return std::expected<void, ErroConexao>{};
}

// With keep-alive pings, Beast sends a ping after half the idle time: for a silencio of 60 s,
// after 30 s of quiet. If nothing arrives by 60 s, the pending read fails with a timeout, which
// the reader passes on.
template <class Ws>
void configurar_ws(Ws& ws, const LimitesConexao& lim) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = lim.handshake;
    t.idle_timeout = lim.silencio;
    t.keep_alive_pings = true;
    ws.set_option(t);
}

// Plain and TLS connections follow the same steps, TLS adding its own handshake between connecting
// and the WebSocket handshake. The URL and limits are taken by value because they must survive the
// suspensions.
asio::awaitable<ResultadoSessao> sessao_em_strand(AmbienteAgente& amb, std::string url,
                                                  LimitesConexao lim) {
    auto u = analisar_url_websocket(url);
    if (!u)
        co_return std::unexpected(ErroConexao{ErroConexao::Tipo::Url, {}, 0, u.error().mensagem});
    auto ex = co_await asio::this_coro::executor;
    if (!u->tls) {
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(ex);
        if (auto c = co_await conectar_tcp(ws->next_layer(), *u, lim); !c)
            co_return std::unexpected(c.error());
        // The WebSocket stream has its own timers; a connect deadline left on the socket layer
        // would cut the session off later.
        beast::get_lowest_layer(*ws).expires_never();
        configurar_ws(*ws, lim);
        if (auto h = co_await handshake(*ws, *u); !h)
            co_return std::unexpected(h.error());
        Sessao<websocket::stream<beast::tcp_stream>> s(ws, amb, lim);
        co_return co_await s.rodar();
    }
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    amb.configurar_tls(ctx);
    using Tls = beast::ssl_stream<beast::tcp_stream>;
    auto ws = std::make_shared<websocket::stream<Tls>>(ex, ctx);
    if (auto c = co_await conectar_tcp(beast::get_lowest_layer(*ws), *u, lim); !c)
        co_return std::unexpected(c.error());
    auto& tls = ws->next_layer();
    // The name has to be set before the handshake, because SNI travels in the client's first
    // message; a server with several sites can pick its certificate by it.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), u->host.c_str())) {
        co_return std::unexpected(ErroConexao{
            ErroConexao::Tipo::Tls, {}, 0, "falha ao definir o nome do servidor (SNI)"});
    }
    // verify_peer asks for a valid certificate chain; this callback adds the check that the
    // certificate was issued for the host in the URL.
    tls.set_verify_callback(asio::ssl::host_name_verification(u->host));
    beast::get_lowest_layer(*ws).expires_after(lim.handshake);
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTok);
    if (ec) {
        auto e = erro_de_websocket(ec, "tls");
        // A closure or another non-I/O kind seen during this handshake counts as a TLS failure.
        // Plain I/O errors keep their type, so a timeout or reset is still reported as such.
        if (e.tipo != ErroConexao::Tipo::Io || ec.category() == asio::error::get_ssl_category())
            e.tipo = ErroConexao::Tipo::Tls;
        co_return std::unexpected(e);
    }
    beast::get_lowest_layer(*ws).expires_never();
    configurar_ws(*ws, lim);
    if (auto h = co_await handshake(*ws, *u); !h)
        co_return std::unexpected(h.error());
    Sessao<websocket::stream<Tls>> s(ws, amb, lim);
    co_return co_await s.rodar();
}

}  // namespace

// Pure translation, with no side effect on the application. Kinds without a branch here, offers
// and candidates among them, give nullopt.
std::optional<EventoServidor> traduzir_mensagem_servidor(ServerToAgent m) {
    return std::visit(
        [](auto& v) -> std::optional<EventoServidor> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ServerToAgent::CodeAssigned>)
                return EventoServidor{EventoServidor::CodigoAtribuido{std::move(v.code)}};
            else if constexpr (std::is_same_v<T, ServerToAgent::ConnectRequest>)
                return EventoServidor{EventoServidor::PedidoConexao{std::move(v)}};
            else if constexpr (std::is_same_v<T, ServerToAgent::SessionEnded>)
                return EventoServidor{
                    EventoServidor::SessaoEncerrada{v.session_id, std::move(v.reason)}};
            else if constexpr (std::is_same_v<T, ServerToAgent::Error>) {
                // The refusal arrives as an ordinary error message, told apart by its code.
                if (v.code == "version_mismatch")
                    return EventoServidor{EventoServidor::VersaoIncompativel{}};
                return EventoServidor{EventoServidor::Erro{std::move(v.message)}};
            } else
                return std::nullopt;
        },
        m.valor);
}

asio::awaitable<ResultadoSessao> sessao_servidor(AmbienteAgente& ambiente, std::string url,
                                                 LimitesConexao limites) {
    // The connection's reads and writes, and the reader task, share one strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto sessao = sessao_em_strand(ambiente, std::move(url), limites);
    // An exception thrown inside the strand is rethrown at this co_await, and laco_agente turns it
    // into a failure.
    auto resultado = co_await asio::co_spawn(strand, std::move(sessao), asio::use_awaitable);
    co_return resultado;
}

}  // namespace telvix::app
