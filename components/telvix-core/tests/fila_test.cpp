#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>
#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using namespace telvix;
using namespace boost::asio::experimental::awaitable_operators;

namespace {
template <class F>
void rodar(asio::io_context& io, F f) {
    asio::co_spawn(io, f(), [](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
    });
    io.run();
    io.restart();
}

// The one-second limit ending and `evento` happening in the same moment: limit first (0),
// event first (1), or the limit alone (2).
template <class F>
void limite_e_evento(RelogioFalso& relogio, int ordem, F evento) {
    if (ordem == 1)
        evento();
    relogio.avancar(std::chrono::seconds(1));
    if (ordem == 0)
        evento();
}
}  // namespace

TEST(Fila, TrySendNuncaEsperaEFalhaComoCheiaOuFechada) {
    auto [tx, rx] = criar_fila<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    auto r = tx.try_send(3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErroEnvio::Cheia);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_TRUE(tx.try_send(3));
    rx.close();
    r = tx.try_send(4);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErroEnvio::Fechada);
    // what was queued before close can still be read, then the end is seen
    EXPECT_EQ(rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv(), 3);
    EXPECT_TRUE(rx.terminou());
}

TEST(Fila, ReceptorVeOFimQuandoOUltimoRemetenteSai) {
    asio::io_context io;
    auto [tx, rx] = criar_fila<int>(4);
    std::vector<std::optional<int>> vistos;
    {
        auto tx2 = tx;
        ASSERT_TRUE(tx.try_send(7));
        tx.reset();
        ASSERT_TRUE(tx2.try_send(8));
        rodar(io, [&]() -> asio::awaitable<void> {
            vistos.push_back(co_await rx.recv());
            vistos.push_back(co_await rx.recv());
        });
    }  // tx2 released here: the last sender
    rodar(io, [&]() -> asio::awaitable<void> { vistos.push_back(co_await rx.recv()); });
    ASSERT_EQ(vistos.size(), 3u);
    EXPECT_EQ(vistos[0], 7);
    EXPECT_EQ(vistos[1], 8);
    EXPECT_EQ(vistos[2], std::nullopt);
}

TEST(Fila, SendEsperaPorEspacoEFalhaQuandoOReceptorFecha) {
    asio::io_context io;
    auto [tx, rx] = criar_fila<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::vector<int> ordem;
    bool enviado = false, recusado = true;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            enviado = co_await tx.send(2);  // waits until the receiver takes 1
            ordem.push_back(2);
            recusado = co_await tx.send(3);  // queue full again; then the receiver closes
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto v = co_await rx.recv();
            ordem.push_back(*v);
            asio::steady_timer t(io, std::chrono::milliseconds(5));
            co_await t.async_wait(asio::use_awaitable);
            rx.close();
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(enviado);
    EXPECT_FALSE(recusado);
    EXPECT_EQ(ordem, (std::vector<int>{1, 2}));
}

TEST(Fila, RecvCompoeComTemporizadorECancelaSemPerderItens) {
    asio::io_context io;
    RelogioFalso relogio;
    auto [tx, rx] = criar_fila<int>(4);
    int resultado = -1;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto r = co_await (rx.recv() || relogio.dormir(std::chrono::seconds(15)));
            resultado = static_cast<int>(r.index());
        },
        asio::detached);
    io.poll();
    EXPECT_EQ(resultado, -1);
    relogio.avancar(std::chrono::seconds(15));
    io.run();
    EXPECT_EQ(resultado, 1);  // the timer won; the cancelled recv took nothing
    io.restart();
    ASSERT_TRUE(tx.try_send(5));
    EXPECT_EQ(rx.try_recv(), 5);
}

TEST(Fila, BloqueantesEntreThreads) {
    auto [tx, rx] = criar_fila<int>(2);
    std::thread produtor([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(tx.send_bloqueante(i));
    });
    int esperado = 0;
    while (auto v = rx.recv_bloqueante())
        EXPECT_EQ(*v, esperado++);
    produtor.join();
    EXPECT_EQ(esperado, 100);
}

TEST(Fila, ItemQueChegaJuntoComOTemporizadorNaoSePerde) {
    for (int ordem = 0; ordem < 2; ++ordem) {
        asio::io_context io;
        RelogioFalso relogio;
        auto [tx, rx] = criar_fila<int>(4);
        std::optional<int> recebido;
        bool temporizador = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto r = co_await (rx.recv() || relogio.dormir(std::chrono::seconds(1)));
                if (r.index() == 0)
                    recebido = std::get<0>(r);
                else
                    temporizador = true;
            },
            asio::detached);
        io.poll();
        if (ordem == 0) {
            relogio.avancar(std::chrono::seconds(1));
            ASSERT_TRUE(tx.try_send(9));
        } else {
            ASSERT_TRUE(tx.try_send(9));
            relogio.avancar(std::chrono::seconds(1));
        }
        io.run();
        // whichever branch won, the item is either delivered or still queued
        if (temporizador)
            EXPECT_EQ(rx.try_recv(), 9) << "ordem " << ordem;
        else
            EXPECT_EQ(recebido, 9) << "ordem " << ordem;
    }
}

// With a limit: an item that arrives as the limit ends is returned, in either order of the
// two events; with nothing at all the limit is reported, and the end of the queue as nullopt.
TEST(Fila, RecvAteDecideDepoisDaEsperaSemPerderItens) {
    for (int ordem = 0; ordem < 3; ++ordem) {
        asio::io_context io;
        RelogioFalso relogio;
        auto [tx, rx] = criar_fila<int>(4);
        std::optional<std::expected<std::optional<int>, PrazoEsgotado>> r;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                r = co_await rx.recv_ate(relogio, std::chrono::seconds(1));
            },
            asio::detached);
        io.poll();
        ASSERT_FALSE(r) << "ordem " << ordem;
        limite_e_evento(relogio, ordem, [&] { ASSERT_TRUE(tx.try_send(9)); });
        io.run();
        ASSERT_TRUE(r) << "ordem " << ordem;
        if (ordem < 2) {
            ASSERT_TRUE(*r) << "ordem " << ordem;
            EXPECT_EQ(**r, 9) << "ordem " << ordem;
        } else {
            EXPECT_FALSE(*r);
        }
        EXPECT_EQ(relogio.esperando(), 0u);
    }
    asio::io_context io;
    RelogioFalso relogio;
    auto [tx, rx] = criar_fila<int>(1);
    tx.reset();
    rodar(io, [&]() -> asio::awaitable<void> {
        auto r = co_await rx.recv_ate(relogio, std::chrono::seconds(1));
        EXPECT_TRUE(r && !*r);  // the end, not the limit
    });
}

// The time running out closes the queue in the same step: an item sent as the limit is being
// decided is returned, one sent after it finds the queue closed.
TEST(Fila, RecvAteOuFecharDecideEFechaNumSoPasso) {
    for (int ordem = 0; ordem < 3; ++ordem) {
        asio::io_context io;
        RelogioFalso relogio;
        auto [tx, rx] = criar_fila<int>(1);
        std::optional<std::expected<std::optional<int>, PrazoEsgotado>> r;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                r = co_await rx.recv_ate_ou_fechar(relogio, std::chrono::seconds(1));
            },
            asio::detached);
        io.poll();
        ASSERT_FALSE(r) << "ordem " << ordem;
        bool enviado = false;
        limite_e_evento(relogio, ordem, [&] { enviado = tx.try_send(9).has_value(); });
        io.run();
        ASSERT_TRUE(r) << "ordem " << ordem;
        if (ordem < 2) {
            EXPECT_TRUE(enviado);
            ASSERT_TRUE(*r) << "ordem " << ordem;
            EXPECT_EQ(**r, 9);
        } else {
            EXPECT_FALSE(*r);
            EXPECT_EQ(tx.try_send(9), std::unexpected(ErroEnvio::Fechada));
        }
    }
}

// Room that frees up as the limit ends takes the item; a queue that stays full reports Cheia
// with the item not queued; a closed one reports Fechada at once.
TEST(Fila, SendAteDecideDepoisDaEspera) {
    for (int ordem = 0; ordem < 3; ++ordem) {
        asio::io_context io;
        RelogioFalso relogio;
        auto [tx, rx] = criar_fila<int>(1);
        ASSERT_TRUE(tx.try_send(1));
        std::optional<std::expected<void, ErroEnvio>> r;
        asio::co_spawn(
            io,
            [&, tx = tx]() mutable -> asio::awaitable<void> {
                r = co_await tx.send_ate(2, relogio, std::chrono::seconds(1));
            },
            asio::detached);
        io.poll();
        ASSERT_FALSE(r) << "ordem " << ordem;
        limite_e_evento(relogio, ordem, [&] { EXPECT_EQ(rx.try_recv(), 1); });
        io.run();
        ASSERT_TRUE(r) << "ordem " << ordem;
        if (ordem < 2) {
            EXPECT_TRUE(*r) << "ordem " << ordem;
            EXPECT_EQ(rx.try_recv(), 2) << "ordem " << ordem;
        } else {
            ASSERT_FALSE(*r);
            EXPECT_EQ(r->error(), ErroEnvio::Cheia);
            EXPECT_EQ(rx.try_recv(), 1);
            EXPECT_EQ(rx.try_recv(), std::nullopt);
        }
    }
    asio::io_context io;
    RelogioFalso relogio;
    auto [tx, rx] = criar_fila<int>(1);
    rx.close();
    rodar(io, [&]() -> asio::awaitable<void> {
        auto r = co_await tx.send_ate(3, relogio, std::chrono::seconds(1));
        EXPECT_TRUE(!r && r.error() == ErroEnvio::Fechada);
    });
}

TEST(Fila, SendBloqueanteComLimiteDevolveOValorQuandoNaoCabe) {
    auto [tx, rx] = criar_fila<std::string>(1);
    std::string v = "primeiro";
    ASSERT_TRUE(tx.send_bloqueante_por(v, std::chrono::milliseconds(1)));
    v = "segundo";
    auto r = tx.send_bloqueante_por(v, std::chrono::milliseconds(5));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErroEnvio::Cheia);
    EXPECT_EQ(v, "segundo");  // not consumed
    std::thread leitor([&] { EXPECT_EQ(rx.recv_bloqueante(), "primeiro"); });
    EXPECT_TRUE(tx.send_bloqueante_por(v, std::chrono::seconds(30)));
    leitor.join();
    rx.close();
    auto f = tx.send_bloqueante_por(v, std::chrono::seconds(30));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), ErroEnvio::Fechada);
}

// A receiver woken on another thread of the runtime while the thread that suspended it is
// still releasing the queue's lock must not lose the lock it takes next (the queue then stays
// locked for good and every sender hangs). Many short waits on two runtime threads against a
// plain-thread sender make that moment likely.
TEST(Fila, RecvAcordadoEmOutraThreadNaoPrendeATrava) {
    constexpr int N = 60000;
    asio::io_context io;
    auto guarda = asio::make_work_guard(io);
    auto [tx, rx] = criar_fila<int>(1);
    std::promise<int> fim;
    asio::co_spawn(
        io,
        [&rx = rx, &fim]() -> asio::awaitable<void> {
            int n = 0;
            while (co_await rx.recv())
                ++n;
            fim.set_value(n);
        },
        asio::detached);
    std::thread a([&] { io.run(); });
    std::thread b([&] { io.run(); });
    // several senders keep the lock contended, so releasing it takes the slow path
    std::vector<std::thread> produtores;
    for (int p = 0; p < 3; ++p)
        produtores.emplace_back([tx]() mutable {
            for (int i = 0; i < N / 3; ++i)
                while (!tx.try_send(i))
                    (void)tx.tamanho();
        });
    tx.reset();
    auto f = fim.get_future();
    if (f.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // the threads are stuck on the queue's lock and cannot be joined
        std::fprintf(stderr, "fila travada: o receptor parou antes de %d itens\n", N);
        std::_Exit(1);
    }
    EXPECT_EQ(f.get(), N / 3 * 3);
    for (auto& t : produtores)
        t.join();
    guarda.reset();
    a.join();
    b.join();
}

// A task stopped from outside while it waits with a time limit: both branches of the wait end
// together, and the task's end must see one plain cancellation, not two exceptions at once.
TEST(Fila, EsperaComLimiteCanceladaDeForaTerminaComoCancelamento) {
    for (bool real : {false, true}) {
        asio::io_context io;
        RelogioFalso falso;
        Relogio& relogio = real ? static_cast<Relogio&>(RelogioReal::instancia()) : falso;
        auto [tx, rx] = criar_fila<int>(1);
        ASSERT_TRUE(tx.try_send(1));
        asio::cancellation_signal sinal;
        std::vector<std::exception_ptr> fins;
        auto fim = [&](std::exception_ptr e) { fins.push_back(e); };
        asio::co_spawn(
            io,
            [&, tx = tx]() mutable -> asio::awaitable<void> {
                (void)co_await tx.send_ate(2, relogio, std::chrono::seconds(60));
            },
            asio::bind_cancellation_slot(sinal.slot(), fim));
        asio::cancellation_signal sinal_recv;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto [tx2, rx2] = criar_fila<int>(1);
                (void)co_await rx2.recv_ate(relogio, std::chrono::seconds(60));
                tx2.reset();
            },
            asio::bind_cancellation_slot(sinal_recv.slot(), fim));
        io.poll();
        ASSERT_TRUE(fins.empty());
        sinal.emit(asio::cancellation_type::terminal);
        sinal_recv.emit(asio::cancellation_type::terminal);
        io.run();
        ASSERT_EQ(fins.size(), 2u);
        for (auto& e : fins) {
            ASSERT_TRUE(e);
            EXPECT_TRUE(eh_cancelamento(e)) << "relógio " << (real ? "real" : "falso");
            try {
                std::rethrow_exception(e);
            } catch (const boost::system::system_error& se) {
                EXPECT_EQ(se.code(), asio::error::operation_aborted);
            } catch (const std::exception& ex) {
                ADD_FAILURE() << "terminou com: " << ex.what();
            }
        }
        EXPECT_EQ(rx.try_recv(), 1);
        EXPECT_EQ(rx.try_recv(), std::nullopt);  // the cancelled send put nothing
    }
}

TEST(Fila, CancelamentoReconheceDesvioEExcecoesJuntas) {
    auto abortado =
        std::make_exception_ptr(boost::system::system_error(asio::error::operation_aborted));
    EXPECT_TRUE(eh_cancelamento(abortado));
    EXPECT_TRUE(eh_cancelamento(std::make_exception_ptr(asio::multiple_exceptions(abortado))));
    EXPECT_FALSE(eh_cancelamento(std::make_exception_ptr(std::runtime_error("disco"))));
    EXPECT_FALSE(eh_cancelamento(std::make_exception_ptr(
        asio::multiple_exceptions(std::make_exception_ptr(std::runtime_error("disco"))))));
    EXPECT_FALSE(eh_cancelamento(
        std::make_exception_ptr(boost::system::system_error(asio::error::connection_reset))));
    EXPECT_FALSE(eh_cancelamento(nullptr));
}

// The sending side may close the queue: a send waiting for room ends at once with Fechada,
// and what was queued is still read.
TEST(Fila, RemetenteFechaAFilaEAcordaQuemEspera) {
    asio::io_context io;
    RelogioFalso relogio;
    auto [tx, rx] = criar_fila<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    std::optional<std::expected<void, ErroEnvio>> r;
    asio::co_spawn(
        io,
        [&, tx = tx]() mutable -> asio::awaitable<void> {
            r = co_await tx.send_ate(2, relogio, std::chrono::seconds(60));
        },
        asio::detached);
    io.poll();
    ASSERT_FALSE(r);
    auto outro = tx;
    outro.fechar();
    io.run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error(), ErroEnvio::Fechada);
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.recv_bloqueante(), std::nullopt);
}
