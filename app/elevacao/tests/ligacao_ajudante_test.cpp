// The helper link over the real local pipe: the host's task against hand-made helpers, the
// helper's loop against a hand-made host, and the two together.
#include "elevacao/ligacao_ajudante.hpp"
#include "elevacao/ajudante_input.hpp"
#include "trava/tests/entrada_falsa.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/core/runtime.hpp>
#include <telvix/plataforma/canal_local.hpp>
#include <telvix/plataforma/objetos_nomeados.hpp>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using namespace telvix::teste;
namespace asio = boost::asio;
namespace ip = telvix::input_proto;
namespace pl = telvix::plataforma;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint32_t meu_pid() {
    return static_cast<std::uint32_t>(::getpid());
}

// A new id gives each link a pipe name of its own, so that tests do not meet on one pipe, not even
// when run side by side.
std::string sessao_nova() {
    return boost::uuids::to_string(boost::uuids::random_generator()());
}

// Gives a record as it travels over the pipe, head first: registro(2, {1}) is 02 01 00 00 00 01.
Bytes registro(std::uint8_t tipo, const Bytes& dados) {
    auto cab = cabecalho_registro(tipo, static_cast<std::uint32_t>(dados.size()));
    Bytes r(cab.begin(), cab.end());
    r.insert(r.end(), dados.begin(), dados.end());
    return r;
}

Bytes input_bytes(const ip::MensagemInput& m) {
    return ip::codificar_mensagem_input(m);
}

// Declared ahead of its definition because the fixture's armar_ajudante needs it.
asio::awaitable<std::optional<pl::CanalLocal>> aceitar(pl::ServidorLocal& s);

// A helper started on a fake clock, with its lock armed and the agent holding Alt.
struct AjudanteTravado {
    std::optional<pl::ServidorLocal> servidor;
    // Empty when any step of the set-up failed, so a test must assert on it before it goes on.
    std::optional<pl::CanalLocal> canal;
    // Ready once the helper's loop has returned; get() also rethrows what the loop threw.
    std::future<void> fim;
};

// Runs the host's task, the helper's loop and the hand-made ends on one io_context, which
// execucao_ keeps running while the test's own thread blocks on futures. What the helper does to
// the lock and the input ends up in diario_, and the tests compare that list.
class Ligacao : public ::testing::Test {
  protected:
    // Blocks until the coroutine has finished and gives its value. To be called from the test's
    // thread only: inside a task of io_ the wait could hold up the very work it waits for.
    template <class T>
    T rodar(asio::awaitable<T> a) {
        return asio::co_spawn(io_, std::move(a), asio::use_future).get();
    }

    // Nothing is launched: the test connects a client itself, and the host takes it when its
    // process id is pid_lancado. As both ends live in this process, meu_pid() passes and any other
    // value is refused. The clock stays null, so the limits of 30 s are real time.
    DependenciasLigacao deps_host(std::uint32_t pid_lancado) {
        DependenciasLigacao d;
        d.lancar = [pid_lancado](std::string) -> asio::awaitable<Resultado<std::uint32_t>> {
            co_return pid_lancado;
        };
        d.mesmo_executavel = [](std::uint32_t) { return true; };
        d.elevado = [](const pl::CredenciaisPar&) { return true; };
        d.prazo_conexao = std::chrono::seconds(30);
        d.prazo_desafio = std::chrono::seconds(30);
        return d;
    }

    // Lock and injector write to the same diary, so the order between locking and input can be
    // checked. Both factories read diario_ when the helper calls them, not here, so a test that
    // wants a fresh diary must set it before it starts the helper.
    DependenciasAjudante deps_ajudante() {
        DependenciasAjudante d;
        d.criar_saida = [this] {
            auto s = std::make_shared<SaidaFalsa>();
            s->d = diario_;
            return s;
        };
        d.criar_bloqueio = [this] {
            auto b = std::make_unique<BloqueioFalso>();
            b->d = diario_;
            return b;
        };
        d.mesmo_executavel = [](std::uint32_t) { return true; };
        d.pausa_tentativa = std::chrono::milliseconds(20);
        return d;
    }

    // The host side of a link with the given dependencies; the outcome arrives on `res_rx`.
    Remetente<RegistroAjudante> iniciar(const std::string& sessao, DependenciasLigacao d) {
        // Room for one value is enough, as a link gives one outcome. A new start replaces res_rx_,
        // so the outcome of an earlier link has to be read first.
        auto [tx, rx] = criar_fila<bool>(1);
        res_rx_ = std::move(rx);
        return iniciar_ajudante_elevado(io_.get_executor(), sessao, {10, 20, 1930, 1100},
                                        std::move(tx), std::move(d));
    }
    // Gives nullopt when no outcome came within 60 s. The tests therefore compare with true or
    // false, as a missing outcome must not pass for a refusal.
    std::optional<bool> resultado() {
        return res_rx_.recv_bloqueante_por(std::chrono::seconds(60));
    }

    // Plays the host by hand up to the point where the tests of the helper's watch begin: it makes
    // the pipe, starts the real loop on the fake clock, sends everything in one write, reads the
    // echo and waits for the lock and the key to show in the diary.
    AjudanteTravado armar_ajudante(RelogioFalso& relogio, DependenciasAjudante d) {
        // The helper keeps this pointer, so the clock must live until a.fim is done.
        d.relogio = &relogio;
        AjudanteTravado a;
        const auto nome = nome_pipe_ajudante(sessao_nova());
        auto servidor = pl::ServidorLocal::criar(io_.get_executor(), nome);
        if (!servidor)
            return a;
        a.servidor.emplace(std::move(*servidor));
        a.fim = asio::co_spawn(io_, laco_ajudante_input(nome, meu_pid(), std::move(d)),
                               asio::use_future);
        auto canal = rodar(aceitar(*a.servidor));
        if (!canal)
            return a;
        a.canal.emplace(std::move(*canal));
        Bytes saida(CABECALHO_AJUDANTE.begin(), CABECALHO_AJUDANTE.end());
        // The challenge is 32 equal bytes; here it only matters that an echo comes back, and its
        // content is not compared.
        saida.resize(saida.size() + TAMANHO_DESAFIO, 3);
        // The monitor has to come first, or the key would be dropped. Key 0x38 shows in the diary
        // as 56.
        for (const auto& r :
             {registro(1, registro_monitor({0, 0, 100, 100}).dados), registro(2, {1}),
              registro(0, input_bytes(ip::Key{0x38, true, false}))})
            saida.insert(saida.end(), r.begin(), r.end());
        DesafioPipe eco{};
        if (!rodar(a.canal->escrever(saida)) || !rodar(a.canal->ler_exato(eco)))
            a.canal.reset();
        // Waits up to 10 s of real time. The fake clock stands still meanwhile, so the heartbeat
        // limit cannot run out during the set-up.
        for (int i = 0; i < 1000 && diario_->copia().size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The count must be exactly 2: a third entry would mean that the helper did something
        // nobody asked for, and the tests' lists would no longer match.
        if (diario_->copia().size() != 2)
            a.canal.reset();
        return a;
    }
    // Until the helper's watch waits on the fake clock.
    static void esperar_vigia_ajudante(RelogioFalso& relogio) {
        // If the clock moved before the watch slept, the watch would count from the later time and
        // the seconds in the tests would not add up.
        for (int i = 0; i < 1000 && relogio.esperando() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Members are destroyed in reverse order: execucao_ goes first, then io_ with the tasks left
    // in it, and only then the receiver and the diary. Keep execucao_ last, since it is built on
    // io_.
    std::shared_ptr<Diario> diario_ = std::make_shared<Diario>();
    Receptor<bool> res_rx_;
    asio::io_context io_;
    ExecucaoIo execucao_{io_};
};

// A hand-made helper: connects, reads the head and the challenge, answers with `eco(desafio)`
// (nothing when it returns nullopt) and then reads everything until the host closes.
struct FimAjudanteFalso {
    // Stays false also when the connection or the read of the head failed.
    bool cabecalho_ok = false;
    // What came after the challenge, which is the raw record stream.
    Bytes resto;
};
asio::awaitable<FimAjudanteFalso> ajudante_falso(
    std::string nome, std::function<std::optional<Bytes>(const DesafioPipe&)> eco) {
    FimAjudanteFalso fim;
    std::optional<pl::CanalLocal> c;
    // The host may not have made the pipe yet, so the connection is tried up to 500 times, 10 ms
    // apart, about 5 s.
    for (int i = 0; i < 500 && !c; ++i) {
        auto r = co_await pl::conectar_local(nome);
        if (r)
            c.emplace(std::move(*r));
        else
            co_await RelogioReal::instancia().dormir(std::chrono::milliseconds(10));
    }
    if (!c)
        co_return fim;
    std::array<std::uint8_t, 5> cab{};
    auto r = co_await c->ler_exato(cab);
    if (!r)
        co_return fim;
    fim.cabecalho_ok = cab == CABECALHO_AJUDANTE;
    DesafioPipe d{};
    r = co_await c->ler_exato(d);
    if (!r)
        co_return fim;
    if (auto resposta = eco(d)) {
        std::span<const std::uint8_t> s(*resposta);
        r = co_await c->escrever(s);
        if (!r)
            co_return fim;
        // The host reads exactly 32 bytes. Without this close it would wait for the missing ones
        // until prazo_desafio, so a short echo would be tested as a silent client.
        if (resposta->size() < TAMANHO_DESAFIO) {
            c->fechar();
            co_return fim;
        }
    }
    std::array<std::uint8_t, 4096> bloco{};
    // The host's close shows up as a failed read, and that ends the loop. A silent helper comes
    // here as well, so that it stays connected until the host gives up.
    for (;;) {
        std::span<std::uint8_t> destino(bloco);
        auto n = co_await c->ler_algum(destino);
        if (!n)
            break;
        fim.resto.insert(fim.resto.end(), bloco.begin(), bloco.begin() + *n);
    }
    co_return fim;
}

std::optional<Bytes> eco_fiel(const DesafioPipe& d) {
    return Bytes(d.begin(), d.end());
}

// The monitor record, which the test never sends, must come first, and the others follow in the
// order they were queued. The record that is too large is missing while the key queued after it
// arrives, so it cost nothing but itself.
TEST_F(Ligacao, HandshakeMonitorPrimeiroRegistrosEmOrdemEGrandeDemaisNaoDerrubaOLink) {
    const auto sessao = sessao_nova();
    auto tx = iniciar(sessao, deps_host(meu_pid()));
    auto ajudante =
        asio::co_spawn(io_, ajudante_falso(nome_pipe_ajudante(sessao), eco_fiel), asio::use_future);
    ASSERT_EQ(resultado(), true);
    RelogioReal& relogio = RelogioReal::instancia();
    EXPECT_TRUE(rodar(enviar_trava_ajudante(tx, true, relogio)));
    // One byte over the limit. It goes in through try_send and is accepted, because the size is
    // checked by the link's task when it takes the record out, not by the sender.
    RegistroAjudante grande{0, Bytes(LIMITE_REGISTRO_AJUDANTE + 1, 0x41)};
    ASSERT_TRUE(tx.try_send(std::move(grande)));
    const Bytes tecla = input_bytes(ip::Key{0x2A, true, false});
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, tecla, relogio)), EnvioAjudante::Enfileirado);
    EXPECT_TRUE(enviar_pulso_ajudante(tx));
    tx.reset();  // the session lets go: the task writes what is queued and closes
    auto fim = ajudante.get();
    EXPECT_TRUE(fim.cabecalho_ok);
    Bytes esperado = registro(1, registro_monitor({10, 20, 1930, 1100}).dados);
    for (const auto& r : {registro(2, {1}), registro(0, tecla), registro(3, {})})
        esperado.insert(esperado.end(), r.begin(), r.end());
    EXPECT_EQ(fim.resto, esperado);
    // Checks the layout byte by byte, apart from the helper functions: 1930 is 0x078A and 1100 is
    // 0x044C, so 8A and 4C come before 7 and 4.
    EXPECT_EQ(registro_monitor({10, 20, 1930, 1100}).dados,
              (Bytes{10, 0, 0, 0, 20, 0, 0, 0, 0x8A, 7, 0, 0, 0x4C, 4, 0, 0}));
}

// Each case spoils a single check and leaves the others passing, so the false can come from
// nowhere else. The pipe must be gone afterwards, or the session could not start a link again
// under the same name.
TEST_F(Ligacao, CadaFalhaAntesDoEcoDaFalsoEFechaOPipe) {
    struct Caso {
        const char* nome;
        std::function<void(DependenciasLigacao&)> ajustar;
        std::function<std::optional<Bytes>(const DesafioPipe&)> eco;
    } casos[] = {
        {"outro processo conectou",
         [](DependenciasLigacao& d) {
             d.lancar = [](std::string) -> asio::awaitable<Resultado<std::uint32_t>> {
                 co_return 1u;  // the launched helper is not the process that connects
             };
         },
         eco_fiel},
        {"outro executável",
         [](DependenciasLigacao& d) { d.mesmo_executavel = [](std::uint32_t) { return false; }; },
         eco_fiel},
        {"sem elevação",
         [](DependenciasLigacao& d) {
             d.elevado = [](const pl::CredenciaisPar&) { return false; };
         },
         eco_fiel},
        {"lançamento recusado",
         [](DependenciasLigacao& d) {
             d.lancar = [](std::string) -> asio::awaitable<Resultado<std::uint32_t>> {
                 co_return falha(
                     "elevação recusada na autenticação de administrador ou falha ao lançar o "
                     "ajudante");
             };
         },
         eco_fiel},
        {"eco curto", [](DependenciasLigacao&) {},
         [](const DesafioPipe& d) { return std::optional<Bytes>(Bytes(d.begin(), d.end() - 1)); }},
        {"último byte errado", [](DependenciasLigacao&) {},
         [](const DesafioPipe& d) {
             DesafioPipe errado = d;
             // Flips one bit of the very last byte, so a comparison that stopped short of the end
             // would let it through.
             errado[TAMANHO_DESAFIO - 1] ^= 1;
             return std::optional<Bytes>(Bytes(errado.begin(), errado.end()));
         }},
        {"cliente mudo",
         [](DependenciasLigacao& d) { d.prazo_desafio = std::chrono::milliseconds(300); },
         [](const DesafioPipe&) { return std::optional<Bytes>(); }},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto sessao = sessao_nova();
        auto d = deps_host(meu_pid());
        c.ajustar(d);
        // After a refused launch the host accepts nobody and drops the pipe, so a helper started
        // here would only use up its attempts.
        const bool lanca = std::string_view(c.nome) != "lançamento recusado";
        auto tx = iniciar(sessao, std::move(d));
        std::future<FimAjudanteFalso> ajudante;
        if (lanca)
            ajudante = asio::co_spawn(io_, ajudante_falso(nome_pipe_ajudante(sessao), c.eco),
                                      asio::use_future);
        EXPECT_EQ(resultado(), false);
        if (lanca) {
            EXPECT_TRUE(ajudante.get().resto.empty());  // the host closed without any record
        }
        // The task has ended and its pipe is gone.
        auto pasta = pl::pasta_objetos_nomeados();
        ASSERT_TRUE(pasta);
        const auto arquivo = *pasta / *pl::nome_arquivo_objeto(nome_pipe_ajudante(sessao), ".sock");
        // The outcome is sent before the task's locals are destroyed, so the socket file may
        // outlast it for a moment; the loop allows 10 s.
        for (int i = 0; i < 1000 && std::filesystem::exists(arquivo); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(std::filesystem::exists(arquivo));
    }
}

// The first link still owns the pipe name, so the second start must report false at the creation
// of the pipe and not take the name over.
TEST_F(Ligacao, SegundoInicioDaMesmaSessaoFalhaNaCriacaoDoPipe) {
    const auto sessao = sessao_nova();
    auto tx1 = iniciar(sessao, deps_host(meu_pid()));
    auto ajudante =
        asio::co_spawn(io_, ajudante_falso(nome_pipe_ajudante(sessao), eco_fiel), asio::use_future);
    ASSERT_EQ(resultado(), true);
    auto tx2 = iniciar(sessao, deps_host(meu_pid()));
    EXPECT_EQ(resultado(), false);
    // The first sender has to go before the wait, or the host's task would keep the pipe open and
    // the helper would go on reading.
    tx1.reset();
    ajudante.get();
}

TEST_F(Ligacao, FilaCheiaMovimentosDescartadosNaHoraOutrosDesistemEm1s) {
    auto [tx, rx] = criar_fila<RegistroAjudante>(CAPACIDADE_REGISTROS_AJUDANTE);
    // No task reads this queue, so once it is full no room appears and every result depends on the
    // fake clock alone.
    for (std::size_t i = 0; i < CAPACIDADE_REGISTROS_AJUDANTE; ++i)
        ASSERT_TRUE(tx.try_send(RegistroAjudante{0, {}}));
    RelogioFalso relogio;
    // The clock stands still here, so a move that waited for room would never return from rodar.
    // That it returns at all shows that it did not wait.
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, input_bytes(ip::MouseMove{1, 2}), relogio)),
              EnvioAjudante::Descartado);
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, input_bytes(ip::PointerMove{7, 1, 2}), relogio)),
              EnvioAjudante::Descartado);
    // Clipboard text and special actions never go to the helper, full queue or not.
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, input_bytes(ip::ClipboardText{"x"}), relogio)),
              EnvioAjudante::NaoEncaminhado);
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, input_bytes(ip::SpecialAction{}), relogio)),
              EnvioAjudante::NaoEncaminhado);
    // Waits in real time, up to 10 s, until n sends sleep on the fake clock. Moving the clock
    // earlier would make their second start too late.
    auto esperando = [&](std::size_t n) {
        for (int i = 0; i < 2000 && relogio.esperando() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return relogio.esperando() >= n;
    };
    // The key starts to wait at 0 ms and the lock record at 500 ms. At 999 ms the key must still
    // be waiting, at 1000 ms it gives up, and at 1500 ms the lock record does, so each send has a
    // second of its own.
    auto tecla = asio::co_spawn(
        io_, enviar_input_ajudante(tx, input_bytes(ip::Key{0x1E, true, false}), relogio),
        asio::use_future);
    ASSERT_TRUE(esperando(1));
    relogio.avancar(std::chrono::milliseconds(500));
    auto trava = asio::co_spawn(io_, enviar_trava_ajudante(tx, false, relogio), asio::use_future);
    ASSERT_TRUE(esperando(2));
    relogio.avancar(std::chrono::milliseconds(499));
    // The 50 ms are real time, which gives a send that ended too early the chance to show it.
    EXPECT_EQ(tecla.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    relogio.avancar(std::chrono::milliseconds(1));
    EXPECT_EQ(tecla.get(), EnvioAjudante::Recusado);
    relogio.avancar(std::chrono::milliseconds(500));
    EXPECT_FALSE(trava.get());
    // The sends that gave up left nothing behind: the queue holds the same 256 records as at the
    // start.
    EXPECT_EQ(rx.tamanho(), CAPACIDADE_REGISTROS_AJUDANTE);
    // The queue is still full but now closed as well, and closed must win: the move is refused,
    // not counted as merely dropped.
    rx.close();
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, input_bytes(ip::MouseMove{1, 2}), relogio)),
              EnvioAjudante::Recusado);
}

asio::awaitable<std::optional<pl::CanalLocal>> aceitar(pl::ServidorLocal& s) {
    auto c = co_await s.aceitar();
    if (!c)
        co_return std::nullopt;
    co_return std::move(*c);
}

// The real helper loop runs against a host played by the test. Valid and faulty records are mixed
// in one stream, and the diary must show the valid ones only. When the host closes, the lock is
// given back first and the held key and button are released after it.
TEST_F(Ligacao, AjudanteInjetaTravaESoltaTudoQuandoOHostFecha) {
    const auto nome = nome_pipe_ajudante(sessao_nova());
    auto servidor = pl::ServidorLocal::criar(io_.get_executor(), nome);
    ASSERT_TRUE(servidor);
    auto fim = asio::co_spawn(io_, laco_ajudante_input(nome, meu_pid(), deps_ajudante()),
                              asio::use_future);
    auto canal = rodar(aceitar(*servidor));
    ASSERT_TRUE(canal);
    const DesafioPipe desafio = gerar_desafio_pipe();
    Bytes saida(CABECALHO_AJUDANTE.begin(), CABECALHO_AJUDANTE.end());
    saida.insert(saida.end(), desafio.begin(), desafio.end());
    // Key 0x10 would appear as 16 in the diary and must not; 0x2A appears as 42. The key and
    // button that follow the faulty lock record show that the helper skips a bad record and reads
    // on.
    for (const auto& r : {
             registro(0, input_bytes(ip::Key{0x10, true, false})),  // before any monitor: lost
             registro(1, Bytes(15, 0)),                             // ignored
             registro(1, registro_monitor({0, 0, 1000, 1000}).dados),
             registro(2, {2}),     // any non-zero byte is "on"
             registro(2, {0, 0}),  // ignored
             registro(0, input_bytes(ip::Key{0x2A, true, false})),
             registro(0, input_bytes(ip::MouseButton{0, true})),
             registro(0, Bytes{0xFF}),  // does not decode: dropped
             registro(9, {1, 2, 3}),    // unknown kind: ignored
         })
        saida.insert(saida.end(), r.begin(), r.end());
    // All of it is written before the echo is read; the helper takes the head and the challenge,
    // answers, and finds the records already waiting.
    auto escrito = rodar(canal->escrever(saida));
    ASSERT_TRUE(escrito);
    DesafioPipe eco{};
    ASSERT_TRUE(rodar(canal->ler_exato(eco)));
    EXPECT_EQ(eco, desafio);
    // Wait until the last input landed, then close the stream.
    for (int i = 0; i < 1000 && diario_->copia().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    canal->fechar();
    fim.get();
    const std::vector<std::string> esperado{
        "bloquear",    "tecla 42 desce", "mouse " + std::to_string(input::MOUSE_LEFTDOWN),
        "desbloquear", "tecla 42 solta", "mouse " + std::to_string(input::MOUSE_LEFTUP),
    };
    EXPECT_EQ(diario_->copia(), esperado);
}

// In the first four cases the helper must leave without an echo and without touching lock or
// input. In the last one the handshake succeeds and the stream ends on a record that is too long,
// so what was held must be released.
TEST_F(Ligacao, AjudanteRecusaServidorErradoCabecalhoErradoERegistroGrandeDemais) {
    struct Caso {
        const char* nome;
        std::optional<std::uint32_t> host_pid;
        Bytes cabecalho;
        Bytes registros;
        // Whether the helper is expected to answer the challenge.
        bool eco;
    };
    const Bytes cab_ok(CABECALHO_AJUDANTE.begin(), CABECALHO_AJUDANTE.end());
    Bytes grande = registro(1, registro_monitor({0, 0, 100, 100}).dados);
    for (const auto& r : {registro(2, {1}), registro(0, input_bytes(ip::Key{0x1D, true, false}))})
        grande.insert(grande.end(), r.begin(), r.end());
    const auto anuncio = cabecalho_registro(0, LIMITE_REGISTRO_AJUDANTE + 1);
    // Only the 5-byte head of the long record is sent. The helper has to end on the announced
    // length, without waiting for a payload that never comes.
    grande.insert(grande.end(), anuncio.begin(), anuncio.end());
    Caso casos[] = {
        {"sem --host-pid", std::nullopt, cab_ok, {}, false},
        {"outro servidor", meu_pid() + 1, cab_ok, {}, false},
        {"versão 2", meu_pid(), {'T', 'L', 'V', '1', 2}, {}, false},
        {"outra marca", meu_pid(), {'T', 'L', 'V', '2', 1}, {}, false},
        {"4097 bytes anunciados", meu_pid(), cab_ok, grande, true},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A new diary for each case, set before the helper starts, keeps the entries of one case
        // out of the next.
        diario_ = std::make_shared<Diario>();
        const auto nome = nome_pipe_ajudante(sessao_nova());
        auto servidor = pl::ServidorLocal::criar(io_.get_executor(), nome);
        ASSERT_TRUE(servidor);
        auto fim = asio::co_spawn(io_, laco_ajudante_input(nome, c.host_pid, deps_ajudante()),
                                  asio::use_future);
        auto canal = rodar(aceitar(*servidor));
        ASSERT_TRUE(canal);
        Bytes saida = c.cabecalho;
        // Adds 32 challenge bytes after the head. The result of the write below is not checked,
        // since a helper that refuses the server may close before it has read everything.
        saida.resize(saida.size() + TAMANHO_DESAFIO, 7);
        saida.insert(saida.end(), c.registros.begin(), c.registros.end());
        (void)rodar(canal->escrever(saida));
        DesafioPipe eco{};
        EXPECT_EQ(rodar(canal->ler_exato(eco)).has_value(), c.eco);
        // The helper ended by itself, with the host's end still open.
        EXPECT_EQ(fim.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // Key 0x1D is 29 in the diary. The lock is given back before the key is released, the same
        // order as when the host closes.
        if (c.eco) {
            EXPECT_EQ(diario_->copia(),
                      (std::vector<std::string>{"bloquear", "tecla 29 desce", "desbloquear",
                                                "tecla 29 solta"}));
        } else {
            EXPECT_TRUE(diario_->copia().empty());
        }
    }
}

// No server exists under this name, so the loop must return after 3 attempts, 20 ms apart. rodar
// waits for that return: a helper that kept trying would hang the test.
TEST_F(Ligacao, AjudanteSemPipeDesisteDepoisDasTentativas) {
    auto d = deps_ajudante();
    d.tentativas = 3;
    rodar(laco_ajudante_input(nome_pipe_ajudante(sessao_nova()), meu_pid(), std::move(d)));
    EXPECT_TRUE(diario_->copia().empty());
}

// On the fake clock the lock is set at 0 s and the heartbeat comes at 9 s, which moves the limit
// from 10 s to 19 s. At 18 s the lock must still hold, and at 19 s it is given back, with the held
// key and button released before it.
TEST_F(Ligacao, AjudanteDevolveAEntradaQuandoOPulsoPara) {
    RelogioFalso relogio;
    auto a = armar_ajudante(relogio, deps_ajudante());
    ASSERT_TRUE(a.canal);
    auto& canal = a.canal;
    auto& fim = a.fim;
    auto esperar_vigia = [&] { esperar_vigia_ajudante(relogio); };
    // A heartbeat at 9 s keeps the lock; 10 s after it, the lock is given back.
    esperar_vigia();
    relogio.avancar(std::chrono::seconds(9));
    Bytes pulso = registro(3, {});
    // The button press serves as a marker. Records are handled in order, so once it is in the
    // diary the heartbeat before it has been taken at 9 s and the clock may move on.
    const auto marca = registro(0, input_bytes(ip::MouseButton{1, true}));
    pulso.insert(pulso.end(), marca.begin(), marca.end());
    ASSERT_TRUE(rodar(canal->escrever(pulso)));
    for (int i = 0; i < 1000 && diario_->copia().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    esperar_vigia();
    relogio.avancar(std::chrono::seconds(9));
    esperar_vigia();
    // Still the lock, the key and the button: without the heartbeat the limit would have passed at
    // 10 s and the releases would be here.
    EXPECT_EQ(diario_->copia().size(), 3u);
    relogio.avancar(std::chrono::seconds(1));
    for (int i = 0; i < 1000 && diario_->copia().size() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> esperado{
        "bloquear",
        "tecla 56 desce",
        "mouse " + std::to_string(input::MOUSE_RIGHTDOWN),
        "tecla 56 solta",
        "mouse " + std::to_string(input::MOUSE_RIGHTUP),
        "desbloquear",
    };
    EXPECT_EQ(diario_->copia(), esperado);
    canal->fechar();
    fim.get();
    EXPECT_EQ(diario_->copia(), esperado);  // nothing more to release at the end
}

// Ctrl+Alt+Del on the machine's own keyboard gives the input back at the helper's next look,
// after releasing what the agent held, as the end of the heartbeat does.
TEST_F(Ligacao, AjudanteDevolveAEntradaComCtrlAltDel) {
    RelogioFalso relogio;
    // The helper owns the lock it creates, so this shared flag is how the test can still change
    // what that lock reports.
    auto acessivel = std::make_shared<std::atomic<bool>>(true);
    auto d = deps_ajudante();
    // Replaces the factory from deps_ajudante, as the fake lock needs the flag besides the diary.
    d.criar_bloqueio = [this, acessivel] {
        auto b = std::make_unique<BloqueioFalso>();
        b->d = diario_;
        b->acessivel = acessivel;
        return b;
    };
    auto a = armar_ajudante(relogio, std::move(d));
    ASSERT_TRUE(a.canal);
    esperar_vigia_ajudante(relogio);
    // A look with the flag still true must change nothing; this shows that the passing of time
    // alone does not give the input back.
    relogio.avancar(std::chrono::seconds(1));
    esperar_vigia_ajudante(relogio);
    EXPECT_EQ(diario_->copia().size(), 2u);  // still locked
    *acessivel = false;
    // Only 2 s have passed in all, far from the 10 s heartbeat limit, so the release can come only
    // from the flag.
    relogio.avancar(std::chrono::seconds(1));
    for (int i = 0; i < 1000 && diario_->copia().size() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> esperado{"bloquear", "tecla 56 desce", "tecla 56 solta",
                                            "desbloquear"};
    EXPECT_EQ(diario_->copia(), esperado);
    a.canal->fechar();
    a.fim.get();
    EXPECT_EQ(diario_->copia(), esperado);
}

// Joins the two real ends, with nothing played by hand. Both run in this process, so meu_pid() is
// at once the helper the host expects and the host the helper expects.
TEST_F(Ligacao, HostEAjudanteJuntos) {
    const auto sessao = sessao_nova();
    auto tx = iniciar(sessao, deps_host(meu_pid()));
    auto fim = asio::co_spawn(
        io_, laco_ajudante_input(nome_pipe_ajudante(sessao), meu_pid(), deps_ajudante()),
        asio::use_future);
    ASSERT_EQ(resultado(), true);
    auto& relogio = RelogioReal::instancia();
    EXPECT_TRUE(rodar(enviar_trava_ajudante(tx, true, relogio)));
    EXPECT_EQ(rodar(enviar_input_ajudante(tx, input_bytes(ip::Key{0x1E, true, false}), relogio)),
              EnvioAjudante::Enfileirado);
    for (int i = 0; i < 1000 && diario_->copia().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Letting the only sender go sets off the whole ending: the host's task runs out of records
    // and closes the pipe, and the helper then gives back the lock and releases key 30 (0x1E).
    tx.reset();
    fim.get();
    EXPECT_EQ(diario_->copia(), (std::vector<std::string>{"bloquear", "tecla 30 desce",
                                                          "desbloquear", "tecla 30 solta"}));
}

}  // namespace

// The launch waits for the person's answer in the authentication prompt, with no time limit:
// it holds a thread of the blocking pool, never one of the runtime's workers, and the link's
// task goes on on the runtime once it returned.
TEST(LancarAjudante, PromptAbertoNaoPrendeOsTrabalhadoresDoRuntime) {
    // As many prompts as workers are opened. If a launch held a worker, both would be taken and no
    // other task could run.
    Runtime rt(2, 4);
    std::promise<void> resposta;
    // Shared, so that both launches can wait for the same answer.
    std::shared_future<void> respondeu = resposta.get_future().share();
    std::atomic<int> abertos{0};
    auto lancar =
        lancar_no_bloqueante(rt.bloqueantes().get_executor(),
                             [&abertos, respondeu](std::string) -> Resultado<std::uint32_t> {
                                 ++abertos;
                                 respondeu.wait();
                                 return 4242u;
                             });
    struct Fim {
        Resultado<std::uint32_t> pid;
        // Whether the code after the await ran on one of the runtime's threads.
        bool no_runtime = false;
    };
    std::vector<std::future<Fim>> lancamentos;
    for (int i = 0; i < 2; ++i)
        lancamentos.push_back(asio::co_spawn(
            rt.executor(),
            [&rt, lancar, i]() -> asio::awaitable<Fim> {
                Fim f;
                const std::string nome = "pipe-" + std::to_string(i);
                f.pid = co_await lancar(nome);
                f.no_runtime = rt.executor().running_in_this_thread();
                co_return f;
            },
            asio::use_future));
    // A launch that never starts then fails the count below instead of hanging the test.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (abertos.load() < 2 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(abertos.load(), 2);

    // Two prompts open on a two-worker runtime: another task still runs.
    auto outra = asio::co_spawn(
        rt.executor(), []() -> asio::awaitable<int> { co_return 7; }, asio::use_future);
    // Taken before the prompts are answered: a task that could run only once they were closed must
    // count as a failure.
    const bool serviu = outra.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    resposta.set_value();
    ASSERT_TRUE(serviu) << "the runtime's workers were held by the prompts";
    EXPECT_EQ(outra.get(), 7);
    for (auto& l : lancamentos) {
        auto f = l.get();
        ASSERT_TRUE(f.pid);
        EXPECT_EQ(*f.pid, 4242u);
        // False if the coroutine had simply gone on in the blocking pool's thread that ran the
        // launch.
        EXPECT_TRUE(f.no_runtime);
    }
}
