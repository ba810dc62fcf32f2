/*
 * Checks the log's line format, its behaviour with and without an installed sink, and how an
 * exception that escapes a thread, a task or a blocking job is reported. The fixture installs a
 * sink that collects lines in a vector, with a clock that stands still, so whole lines can be
 * compared. The tests outside the fixture remove the sink first and look at standard error
 * instead. The last test covers the mutex that stays poisoned after an exception.
 */
#include <telvix/core/log.hpp>
#include <telvix/core/mutex_envenenavel.hpp>
#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

using namespace telvix;
using namespace std::chrono;

namespace {
// The 4567 microseconds must print as .004567, which shows that the fraction is padded to six
// digits.
system_clock::time_point instante_fixo() {
    return sys_days{year{2026} / 12 / 17} + hours{1} + minutes{2} + seconds{3} + microseconds{4567};
}

// The sink is global to the process and a second install is refused, so SetUp removes any sink
// left behind before installing its own. The sink captures this, so TearDown must remove it before
// the fixture and its vector are destroyed.
struct LogCapturado : ::testing::Test {
    std::vector<std::string> linhas;
    void SetUp() override {
        log::desinstalar_para_testes();
        ASSERT_TRUE(log::instalar([this](std::string_view l) { linhas.emplace_back(l); }, nullptr,
                                  instante_fixo));
    }
    void TearDown() override { log::desinstalar_para_testes(); }
};
}  // namespace

TEST_F(LogCapturado, FormatoDaLinha) {
    // A text given through campo is written in quotes, while exibir writes it bare, as the two
    // expected lines show.
    log::info("telvix_app_lib", "Telvix iniciando (log em /tmp/x.log)",
              {log::campo("pid", 42), log::campo("versao", "1.6.3")});
    log::warn("telvix_app_lib::agent", "falhou", {log::exibir("erro", "sem rede (código 5)"),
                                                  log::campo("ok", false)});
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_EQ(linhas[0],
              "2026-12-17T01:02:03.004567Z  INFO telvix_app_lib: Telvix iniciando (log em "
              "/tmp/x.log) pid=42 versao=\"1.6.3\"\n");
    EXPECT_EQ(linhas[1],
              "2026-12-17T01:02:03.004567Z  WARN telvix_app_lib::agent: falhou erro=sem rede "
              "(código 5) ok=false\n");
}

TEST_F(LogCapturado, DebugETraceNuncaChegamAoArquivo) {
    log::debug("telvix_app_lib", "detalhe");
    log::trace("telvix_app_lib", "mais detalhe");
    EXPECT_TRUE(linhas.empty());
}

TEST_F(LogCapturado, TextoComAspasEQuebraDeLinha) {
    log::error("viewer", "linha 1\nlinha 2", {log::campo("msg", "diz \"oi\"\t\x1b")});
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0],
              "2026-12-17T01:02:03.004567Z ERROR viewer: linha 1\nlinha 2 msg=\"diz \\\"oi\\\"\\t\\u{1b}\"\n");
}

TEST_F(LogCapturado, SegundaInstalacaoFalhaComMotivo) {
    std::string erro;
    // SetUp has already installed a sink, so this call is the second one.
    EXPECT_FALSE(log::instalar([](std::string_view) {}, &erro));
    EXPECT_FALSE(erro.empty());
}

TEST_F(LogCapturado, ThreadQueEscapaViraLinhaDePanico) {
    // The join makes sure the panic line has been written before the vector is read.
    iniciar_thread("teste", [] { throw std::runtime_error("boom"); }).join();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0],
              "2026-12-17T01:02:03.004567Z ERROR telvix_app_lib: PANIC: panicked at teste:\nboom\n");
}

// Without a log file, a panic anywhere still leaves the runtime's report on standard error:
// on a thread of the program, in a task and on the blocking pool.
TEST(LogSemInstalar, PanicoEmThreadTarefaOuBloqueanteVaiParaASaidaDeErro) {
    log::desinstalar_para_testes();
    ::testing::internal::CaptureStderr();
    iniciar_thread("telvix-teste", [] { throw std::runtime_error("boom"); }).join();
    asio::io_context io;
    gerar_tarefa(io.get_executor(), "tarefa_teste", []() -> asio::awaitable<void> {
        throw std::logic_error("quebrou");
        // Never reached, but it makes the lambda a coroutine, so the exception is thrown inside
        // the task and not while the task is being created.
        co_return;
    });
    io.run();
    {
        Runtime rt(1, 1);  // one blocking thread: the second task runs after the first one
        rt.bloqueante("bloqueante_teste", [] { throw std::runtime_error("disco"); });
        std::promise<void> depois;
        rt.bloqueante("depois", [&depois] { depois.set_value(); });
        // Waiting for the second job proves that the first has ended and that its exception did
        // not take down the pool's only thread.
        depois.get_future().wait();
    }
    const auto erro = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(erro.find("thread 'telvix-teste' panicked at telvix-teste:\nboom\n"),
              std::string::npos)
        << erro;
    // The task runs inside io.run() on the test's own thread, hence 'main'.
    EXPECT_NE(erro.find("thread 'main' panicked at tarefa_teste:\nquebrou\n"), std::string::npos)
        << erro;
    EXPECT_NE(erro.find(" panicked at bloqueante_teste:\ndisco\n"), std::string::npos) << erro;
}

TEST(LogSemInstalar, RegistrosSaoDescartados) {
    log::desinstalar_para_testes();
    log::error("telvix_app_lib", "ninguém ouve");  // must not crash
    EXPECT_FALSE(log::habilitado(log::Nivel::Error));
}

TEST(MutexEnvenenavel, ExcecaoDentroDaSecaoEnvenenaParaSempre) {
    MutexEnvenenavel<int> m(1);
    EXPECT_EQ(m.com([](int& v) { return v + 1; }), 2);
    EXPECT_THROW(
        {
            auto g = m.travar();
            *g = 5;
            throw std::runtime_error("falha");
        },
        std::runtime_error);
    EXPECT_TRUE(m.envenenado());
    // Once poisoned, com no longer runs the function and gives nullopt, and executar gives false.
    EXPECT_EQ(m.com([](int& v) { return v; }), std::nullopt);
    EXPECT_FALSE(m.executar([](int&) {}));
}
