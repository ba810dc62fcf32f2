/*
 * Checks the program's log file from opening to the lines written when code fails. Each LogDoApp
 * test gets its own folder, a fixed pid and a fixed clock, so whole files can be compared byte for
 * byte. iniciar_log opens the file, registers the global logger and installs the panic hook; the
 * tests make the opening or the registration fail and look at what remains. Exceptions that escape
 * a protected function or a named thread, and calls to std::terminate, must then end up as ERROR
 * lines.
 */
#include "lib/log_app.hpp"

#include <telvix/core/log.hpp>
#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono;

namespace {
// sys_days counts in UTC, so the text does not depend on the local time zone. The 7 microseconds
// show the zero padding to six digits: 14:05:06.000007Z.
system_clock::time_point instante_fixo() {
    return sys_days{year{2026} / 3 / 9} + hours{14} + minutes{5} + seconds{6} + microseconds{7};
}

// A file that cannot be opened also gives an empty text, so an empty result alone does not show
// that the file exists.
std::string ler(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The logger is global to the process, so it is removed before and after each test. TearDown does
// that before deleting the folder that holds the log. The folder name joins the real pid and the
// test name, which keeps parallel runs apart.
struct LogDoApp : ::testing::Test {
    std::filesystem::path pasta;
    void SetUp() override {
        log::desinstalar_para_testes();
        pasta = std::filesystem::temp_directory_path() /
                ("telvix-log-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(pasta);
        std::filesystem::create_directories(pasta);
    }
    void TearDown() override {
        log::desinstalar_para_testes();
        std::filesystem::remove_all(pasta);
    }
    OpcoesLog opcoes() const { return OpcoesLog{pasta, 4242, instante_fixo}; }
};
}  // namespace

TEST(NomeArquivoLog, PidEmDecimal) {
    EXPECT_EQ(nome_arquivo_log(4242), "telvix-app-4242.log");
    EXPECT_EQ(nome_arquivo_log(0), "telvix-app-0.log");
    // The largest 32-bit pid must stay unsigned and not come out as -1.
    EXPECT_EQ(nome_arquivo_log(4294967295u), "telvix-app-4294967295.log");
}

TEST_F(LogDoApp, ArquivoComONomeDoProcessoEFormatoDaLinha) {
    auto caminho = iniciar_log(opcoes());
    EXPECT_EQ(caminho, pasta / "telvix-app-4242.log");
    EXPECT_TRUE(gancho_panico_instalado());
    log::info("telvix_app_lib", "Telvix iniciando (log em " + caminho.string() + ")",
              {log::campo("pid", 4242), log::campo("versao", "1.6.3")});
    // Debug and trace lie below the threshold, so neither line appears in the expected text.
    log::debug("telvix_app_lib", "nunca escrito");
    log::trace("telvix_app_lib", "nunca escrito");
    log::warn("telvix_app_lib", "portátil sem elevação (trava indisponível)",
              {log::exibir("erro", "elevação recusada na autenticação de administrador")});
    log::info("viewer", "diz \"oi\"\nsegunda linha", {log::campo("campo", "a\"b")});
    // The level is right-aligned to five characters, hence two spaces before INFO and one before
    // ERROR. Message text is written raw, even quotes and line breaks. Text given through campo is
    // quoted and escaped, so a"b becomes "a\"b", while numbers and values given through exibir
    // stay bare.
    EXPECT_EQ(ler(caminho),
              "2026-03-09T14:05:06.000007Z  INFO telvix_app_lib: Telvix iniciando (log em " +
                  caminho.string() +
                  ") pid=4242 versao=\"1.6.3\"\n"
                  "2026-03-09T14:05:06.000007Z  WARN telvix_app_lib: portátil sem elevação "
                  "(trava indisponível) erro=elevação recusada na autenticação de administrador\n"
                  "2026-03-09T14:05:06.000007Z  INFO viewer: diz \"oi\"\nsegunda linha "
                  "campo=\"a\\\"b\"\n");
}

TEST_F(LogDoApp, ArquivoAntigoDoMesmoPidEEsvaziado) {
    std::ofstream(pasta / "telvix-app-4242.log") << "linhas de um processo antigo\n";
    auto caminho = iniciar_log(opcoes());
    EXPECT_EQ(ler(caminho), "");
    log::info("telvix_app_lib", "nova");
    EXPECT_EQ(ler(caminho), "2026-03-09T14:05:06.000007Z  INFO telvix_app_lib: nova\n");
}

TEST_F(LogDoApp, LinkPlantadoNoNomeERecusadoSemLoggerNemGancho) {
    std::ofstream(pasta / "vitima") << "intacto\n";
    // The link leads to an existing file. Following it while opening the log would empty that
    // file, which the last check would reveal.
    std::filesystem::create_symlink(pasta / "vitima", pasta / "telvix-app-4242.log");
    ::testing::internal::CaptureStderr();
    auto caminho = iniciar_log(opcoes());
    auto erro = ::testing::internal::GetCapturedStderr();
    // The intended path is returned even though no log could be opened there.
    EXPECT_EQ(caminho, pasta / "telvix-app-4242.log");
    EXPECT_TRUE(
        erro.starts_with("Telvix: não foi possível criar o log em " + caminho.string() + ": "))
        << erro;
    EXPECT_TRUE(erro.ends_with("\n"));
    EXPECT_EQ(std::count(erro.begin(), erro.end(), '\n'), 1);
    // With no logger registered even the Error level is disabled, and the next call is dropped.
    EXPECT_FALSE(log::habilitado(log::Nivel::Error));
    log::error("telvix_app_lib", "descartado");
    EXPECT_EQ(ler(pasta / "vitima"), "intacto\n");
}

TEST_F(LogDoApp, PastaInexistenteUmaLinhaNaSaidaDeErro) {
    OpcoesLog o = opcoes();
    o.pasta = pasta / "nao-existe";
    ::testing::internal::CaptureStderr();
    iniciar_log(o);
    auto erro = ::testing::internal::GetCapturedStderr();
    // iniciar_log does not create the folder, so the system error is predictable and the whole
    // line can be compared.
    EXPECT_EQ(erro, "Telvix: não foi possível criar o log em " +
                        (o.pasta / "telvix-app-4242.log").string() +
                        ": No such file or directory (os error 2)\n");
    EXPECT_FALSE(log::habilitado(log::Nivel::Error));
}

TEST_F(LogDoApp, LoggerJaInstaladoGravaALinhaDeFalha) {
    // Occupies the single global logger slot first. The file can still be opened but the
    // registration fails, so the notice goes straight into the file, and the panic hook is
    // installed all the same.
    ASSERT_TRUE(log::instalar([](std::string_view) {}));
    auto caminho = iniciar_log(opcoes());
    EXPECT_EQ(ler(caminho),
              "FALHA AO INICIAR O LOG: um registrador global já foi instalado. Nenhuma linha "
              "será gravada nesta execução.\n");
    EXPECT_TRUE(gancho_panico_instalado());
}

TEST_F(LogDoApp, PanicoNaFuncaoDeExecucaoViraLinhaEDa101) {
    auto caminho = iniciar_log(opcoes());
    ::testing::internal::CaptureStderr();
    // The exception is turned into exit code 101. It is reported twice: with time and level in the
    // log, and as a plain message on standard error. The name passed in serves as the place of the
    // panic.
    int codigo =
        executar_protegido("executar_app", []() -> int { throw std::runtime_error("boom"); });
    auto erro = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(codigo, 101);
    EXPECT_EQ(ler(caminho),
              "2026-03-09T14:05:06.000007Z ERROR telvix_app_lib: PANIC: panicked at "
              "executar_app:\nboom\n");
    EXPECT_EQ(erro, "thread 'main' panicked at executar_app:\nboom\n");
}

TEST_F(LogDoApp, PanicoEmOutraThreadViraLinha) {
    auto caminho = iniciar_log(opcoes());
    // join makes sure the thread has written its line before the file is read. The thread's name
    // takes the role of the place.
    iniciar_thread("clipboard-monitor", [] { throw std::logic_error("quebrou"); }).join();
    EXPECT_EQ(ler(caminho),
              "2026-03-09T14:05:06.000007Z ERROR telvix_app_lib: PANIC: panicked at "
              "clipboard-monitor:\nquebrou\n");
}

TEST_F(LogDoApp, TerminateRegistraOPanicoAntesDoRelatorioPadrao) {
    auto o = opcoes();
    // The statement runs in a child process, which dies by SIGABRT. The log is named after the
    // fixed 4242 and not the child's pid, so the parent finds it afterwards.
    EXPECT_EXIT(
        {
            iniciar_log(o);
            std::thread([] {
                try {
                    throw std::runtime_error("sem dono");
                } catch (...) {
                    // Called inside the handler so that the exception is still current and its
                    // text, "sem dono", can be logged.
                    std::terminate();
                }
            }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "terminate called");
    EXPECT_EQ(ler(pasta / "telvix-app-4242.log"),
              "2026-03-09T14:05:06.000007Z ERROR telvix_app_lib: PANIC: panicked at "
              "std::terminate:\nsem dono\n");
}

TEST_F(LogDoApp, SemArquivoPanicoSoTemORelatorioPadrao) {
    ::testing::internal::CaptureStderr();
    // An int carries no message, so a fixed text replaces it. iniciar_log was not called, hence
    // the folder stays empty.
    int codigo = executar_protegido("executar_app", []() -> int { throw 7; });
    auto erro = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(codigo, 101);
    EXPECT_EQ(erro, "thread 'main' panicked at executar_app:\nexceção desconhecida\n");
    EXPECT_TRUE(std::filesystem::is_empty(pasta));
}
