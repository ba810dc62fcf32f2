/*
 * Runs the host's end of the helper link as one coroutine fed by a bounded queue.
 * iniciar_ajudante_elevado makes the queue and spawns the task, which creates the pipe, launches
 * the helper, accepts and checks one client, exchanges the challenge, reports the outcome and only
 * then drains the queue into the pipe. The enviar_ functions run on the session's side and touch
 * nothing but the queue's sender, so a slow pipe reaches them as a full queue. The task ends when
 * the senders are gone and the queue is empty, or when a write fails.
 */
#include "elevacao/ligacao_ajudante.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/plataforma/canal_local.hpp>
#include <telvix/plataforma/elevacao.hpp>
#include <telvix/plataforma/processo.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>

#include <unistd.h>
#include <algorithm>

namespace telvix::app {

using namespace boost::asio::experimental::awaitable_operators;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kAlvo = "telvix_app_lib::elevacao";

// The shifts take the lowest byte first, so the machine's own byte order does not matter: 1930
// (0x78A) gives 8A 07 00 00 and -1 gives four FF bytes.
void por_i32(std::vector<std::uint8_t>& v, std::int32_t x) {
    const auto u = static_cast<std::uint32_t>(x);
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Lets the sender go as soon as the one outcome is out; after a true the task lives on, and the
// sender would otherwise stay open as long as the link.
void dar_resultado(Remetente<bool>& resultado, bool v) {
    (void)resultado.try_send(v);
    resultado.reset();
}

// Head and payload are two writes, which stay together because the link's task alone writes
// records and awaits each one. An empty payload, as in a heartbeat, ends after the head.
asio::awaitable<Resultado<void>> escrever_registro_pipe(plataforma::CanalLocal& canal,
                                                        std::uint8_t tipo,
                                                        std::span<const std::uint8_t> dados) {
    const auto cab = cabecalho_registro(tipo, static_cast<std::uint32_t>(dados.size()));
    auto r = co_await canal.escrever(cab);
    if (!r || dados.empty())
        co_return r;
    co_return co_await canal.escrever(dados);
}

// The link's task: owns the pipe from its creation to the end of the record stream.
asio::awaitable<void> servidor_pipe_elevacao(std::string nome,
                                             std::shared_ptr<Receptor<RegistroAjudante>> registros,
                                             Remetente<bool> resultado,
                                             input::RetanguloMonitor monitor,
                                             DependenciasLigacao deps) {
    Relogio& relogio = deps.relogio ? *deps.relogio : RelogioReal::instancia();
    auto ex = co_await asio::this_coro::executor;
    // The pipe is made before the launch, so that it exists when the helper comes to connect. A
    // second link for the same session fails here, because the name is taken.
    auto servidor = plataforma::ServidorLocal::criar(ex, nome);
    if (!servidor) {
        log::warn(kAlvo, "elevação: falha ao criar o pipe com ACL",
                  {log::exibir("erro", servidor.error().texto())});
        dar_resultado(resultado, false);
        co_return;
    }
    // No time limit applies while the person answers the prompt; prazo_conexao starts counting
    // only after the launch has returned.
    auto pid = co_await deps.lancar(nome);
    if (!pid) {
        dar_resultado(resultado, false);
        co_return;
    }

    auto aceite = servidor->aceitar();
    auto espera = relogio.dormir(deps.prazo_conexao);
    // The first of the two to complete wins and the other is cancelled. Index 0 means that aceitar
    // won, and its result must still hold a channel.
    auto conexao = co_await (std::move(aceite) || std::move(espera));
    if (conexao.index() != 0 || !std::get<0>(conexao)) {
        dar_resultado(resultado, false);
        co_return;
    }
    plataforma::CanalLocal canal = std::move(*std::get<0>(conexao));

    auto par = canal.credenciais_par();
    // The order matters: the chain stops at the first failure, so par is read only when the
    // credentials came, and the executable is compared only for the process id that the launch
    // gave.
    if (!par || par->pid != *pid || !deps.mesmo_executavel(par->pid) || !deps.elevado(*par)) {
        log::warn(kAlvo, "host: cliente do pipe não é o helper esperado; recusando");
        dar_resultado(resultado, false);
        co_return;
    }

    const DesafioPipe desafio = gerar_desafio_pipe();
    // cab keeps the result of the last write that ran, so the one test below covers both the head
    // and the challenge.
    auto cab = co_await canal.escrever(CABECALHO_AJUDANTE);
    if (cab) {
        std::span<const std::uint8_t> bytes_desafio(desafio);
        cab = co_await canal.escrever(bytes_desafio);
    }
    if (!cab) {
        dar_resultado(resultado, false);
        co_return;
    }
    DesafioPipe eco{};
    auto leitura = canal.ler_exato(eco);
    auto limite = relogio.dormir(deps.prazo_desafio);
    auto lido = co_await (std::move(leitura) || std::move(limite));
    // eco is compared only when the read won against the clock and filled all 32 bytes; a short or
    // late answer fails before the comparison.
    if (lido.index() != 0 || !std::get<0>(lido) || eco != desafio) {
        dar_resultado(resultado, false);
        co_return;
    }
    // The outcome is final from here on. A write that fails later just ends the task.
    dar_resultado(resultado, true);

    // The monitor goes out ahead of whatever was queued meanwhile, because the helper drops input
    // that arrives before it knows the monitor.
    const auto rm = registro_monitor(monitor);
    if (!co_await escrever_registro_pipe(canal, rm.tipo, rm.dados))
        co_return;
    for (;;) {
        auto reg = co_await registros->recv();
        if (!reg)
            break;
        if (reg->dados.size() > LIMITE_REGISTRO_AJUDANTE) {
            // The helper would end the link on it; the record alone is lost.
            log::warn(kAlvo, "registro grande demais para o helper; descartado",
                      {log::campo("tipo", reg->tipo), log::campo("tamanho", reg->dados.size())});
            continue;
        }
        if (!co_await escrever_registro_pipe(canal, reg->tipo, reg->dados))
            break;
    }
}

// Picks the messages that may be lost when the queue is full. Keys and buttons are not among them:
// a lost release would leave a key down on the helper's side.
bool eh_movimento(const input_proto::MensagemInput& m) {
    return std::holds_alternative<input_proto::MouseMove>(m) ||
           std::holds_alternative<input_proto::PointerMove>(m);
}

asio::awaitable<bool> enfileirar_com_prazo(Remetente<RegistroAjudante>& link, RegistroAjudante reg,
                                           Relogio& relogio) {
    // An awaitable starts lazily, so link must live until this line runs. From then on the copy
    // keeps the queue's sending side open during the wait, even if the caller resets its own
    // sender.
    Remetente<RegistroAjudante> tx = link;
    auto envio = tx.send_ate(std::move(reg), relogio, std::chrono::seconds(1));
    auto r = co_await std::move(envio);
    co_return r.has_value();
}

}  // namespace

// The two 16-byte halves fill TAMANHO_DESAFIO exactly. A version-4 UUID has 6 fixed bits, so 244
// of the 256 bits are random.
DesafioPipe gerar_desafio_pipe() {
    boost::uuids::random_generator gerar;
    DesafioPipe d{};
    const auto a = gerar();
    const auto b = gerar();
    std::copy(a.begin(), a.end(), d.begin());
    std::copy(b.begin(), b.end(), d.begin() + 16);
    return d;
}

std::string nome_pipe_ajudante(std::string_view sessao_id) {
    return "\\\\.\\pipe\\telvix-input-" + std::string(sessao_id);
}

// The order of the list is the order on the wire, 4 bytes each, 16 in all.
RegistroAjudante registro_monitor(const input::RetanguloMonitor& r) {
    RegistroAjudante reg{static_cast<std::uint8_t>(TipoRegistroAjudante::Monitor), {}};
    for (auto v : {r.left, r.top, r.right, r.bottom})
        por_i32(reg.dados, v);
    return reg;
}

RegistroAjudante registro_trava(bool ligar) {
    return {static_cast<std::uint8_t>(TipoRegistroAjudante::Trava),
            {static_cast<std::uint8_t>(ligar ? 1 : 0)}};
}

// Each cast keeps the low 8 bits of the shifted size: kind 0 with 4097 bytes (0x1001) gives 00 01
// 10 00 00.
std::array<std::uint8_t, 5> cabecalho_registro(std::uint8_t tipo, std::uint32_t tamanho) {
    return {tipo, static_cast<std::uint8_t>(tamanho), static_cast<std::uint8_t>(tamanho >> 8),
            static_cast<std::uint8_t>(tamanho >> 16), static_cast<std::uint8_t>(tamanho >> 24)};
}

std::function<asio::awaitable<Resultado<std::uint32_t>>(std::string)> lancar_no_bloqueante(
    asio::any_io_executor bloqueantes, LancamentoBloqueante lancar) {
    // The captures live in the returned function object, not in the coroutine's frame, so that
    // object must outlive each awaited call. The link's task keeps it in deps for this.
    return [bloqueantes, lancar](std::string nome) -> asio::awaitable<Resultado<std::uint32_t>> {
        // The body runs as a task of the blocking pool and its completion brings the caller
        // back to its own executor. (Awaiting a post to the pool only hops there and back: what
        // follows it runs on the runtime's worker again.)
        // (Built before the co_await: g++ 12 may destroy temporaries of a co_await expression
        // twice.)
        auto corpo = [lancar,
                      nome = std::move(nome)]() -> asio::awaitable<Resultado<std::uint32_t>> {
            co_return lancar(nome);
        };
        auto lancamento = asio::co_spawn(bloqueantes, std::move(corpo), asio::use_awaitable);
        co_return co_await std::move(lancamento);
    };
}

DependenciasLigacao dependencias_ligacao_reais(asio::any_io_executor bloqueantes) {
    DependenciasLigacao d;
    d.lancar = lancar_no_bloqueante(bloqueantes, [](std::string nome) -> Resultado<std::uint32_t> {
        auto exe = plataforma::caminho_executavel();
        if (!exe)
            return std::unexpected(exe.error());
        // The helper needs both: the pipe to connect to, and this process's id to compare with the
        // pipe's server before it answers.
        const std::vector<std::string> args{"--input-helper", nome, "--host-pid",
                                            std::to_string(plataforma::id_processo())};
        auto pid = plataforma::iniciar_elevado(*exe, args);
        if (!pid)
            return falha(
                "elevação recusada na autenticação de administrador ou falha ao lançar o ajudante");
        // The process id is what ties the connecting client to this launch, so a launch that gives
        // none is of no use to the link.
        if (*pid == 0)
            return falha("não foi possível obter o PID do ajudante elevado");
        return *pid;
    });
    d.mesmo_executavel = [](std::uint32_t pid) {
        // An ordinary user may not look at a root process's executable. The process id
        // already ties the client to the launch of this executable, so only a readable,
        // different executable is refused then.
        const auto c = plataforma::comparar_executavel(pid);
        return c == plataforma::ComparacaoExecutavel::Igual ||
               (c == plataforma::ComparacaoExecutavel::Ilegivel && ::geteuid() != 0);
    };
    d.elevado = [](const plataforma::CredenciaisPar& c) { return c.uid == 0; };
    return d;
}

Remetente<RegistroAjudante> iniciar_ajudante_elevado(asio::any_io_executor executor,
                                                     std::string sessao_id,
                                                     input::RetanguloMonitor monitor,
                                                     Remetente<bool> resultado,
                                                     DependenciasLigacao deps) {
    auto [tx, rx] = criar_fila<RegistroAjudante>(CAPACIDADE_REGISTROS_AJUDANTE);
    auto registros = std::make_shared<Receptor<RegistroAjudante>>(std::move(rx));
    // An exception that leaves the task arrives in this handler, which passes its text to
    // registrar_panico; nobody awaits the task, so it would otherwise go unnoticed.
    asio::co_spawn(executor,
                   servidor_pipe_elevacao(nome_pipe_ajudante(sessao_id), std::move(registros),
                                          std::move(resultado), monitor, std::move(deps)),
                   [](std::exception_ptr e) {
                       if (!e)
                           return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                           registrar_panico("servidor_pipe_elevacao", ex.what());
                       } catch (...) {
                           registrar_panico("servidor_pipe_elevacao", "exceção desconhecida");
                       }
                   });
    return std::move(tx);
}

asio::awaitable<bool> enviar_trava_ajudante(Remetente<RegistroAjudante>& link, bool ligar,
                                            Relogio& relogio) {
    co_return co_await enfileirar_com_prazo(link, registro_trava(ligar), relogio);
}

bool enviar_pulso_ajudante(Remetente<RegistroAjudante>& link) {
    return link
        .try_send(RegistroAjudante{static_cast<std::uint8_t>(TipoRegistroAjudante::Pulso), {}})
        .has_value();
}

asio::awaitable<EnvioAjudante> enviar_input_ajudante(Remetente<RegistroAjudante>& link,
                                                     std::vector<std::uint8_t> dados,
                                                     Relogio& relogio) {
    // Decoding serves only to sort the message; the original bytes are what is queued. A message
    // that does not decode is still sent, as one that waits for room, and the helper drops it.
    auto msg = input_proto::decodificar_mensagem_input(dados);
    if (msg && (std::holds_alternative<input_proto::ClipboardText>(*msg) ||
                std::holds_alternative<input_proto::SpecialAction>(*msg)))
        co_return EnvioAjudante::NaoEncaminhado;
    RegistroAjudante reg{static_cast<std::uint8_t>(TipoRegistroAjudante::Input), std::move(dados)};
    if (msg && eh_movimento(*msg)) {
        auto r = link.try_send(std::move(reg));
        if (r)
            co_return EnvioAjudante::Enfileirado;
        // A full queue costs this one move and the link goes on. Any other error means that the
        // link itself no longer takes records, which the caller must be able to tell apart.
        co_return r.error() == ErroEnvio::Cheia ? EnvioAjudante::Descartado
                                                : EnvioAjudante::Recusado;
    }
    const bool ok = co_await enfileirar_com_prazo(link, std::move(reg), relogio);
    co_return ok ? EnvioAjudante::Enfileirado : EnvioAjudante::Recusado;
}

}  // namespace telvix::app
