// Start-up paths and exit codes of the real executable, its log file
//. The message boxes never block here: the child has no display, so their text
// goes to standard error.
#include "apoio/filho.hpp"
#include "lib/executar_app.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace telvix::teste;
namespace fs = std::filesystem;

namespace {

std::string ler(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// What the refusal box leaves on standard error when there is no display: title, text and one line
// end. Tests compare it exactly.
const std::string CAIXA_JA_ABERTO = std::string("Telvix: ") + telvix::app::TEXTO_JA_ABERTO + "\n";

// Gives each test its own tree for temporary files, session files and settings, so that logs and
// locks of other runs cannot disturb the checks on folder contents.
struct Executavel : ::testing::Test {
    fs::path raiz, tmp, sessao, config;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable string.
        std::string modelo = (fs::temp_directory_path() / "telvix-exe-XXXXXX").string();
        ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
        raiz = modelo;
        tmp = raiz / "tmp";
        sessao = raiz / "sessao";
        config = raiz / "config";
        fs::create_directories(tmp);
        fs::create_directories(sessao);
        fs::create_directories(config / "telvix");
        ::chmod(sessao.c_str(), 0700);
        // Installed, so that a run as an ordinary user never tries to relaunch elevated.
        std::ofstream(config / "telvix" / "installed").flush();
        // A machine-wide marker lies outside the private tree and cannot be hidden from the child,
        // so the test is skipped. TearDown still removes the tree.
        if (fs::exists("/etc/telvix/installed"))
            GTEST_SKIP() << "máquina instalada";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    // Base options for a child cut off from the user's session: folders point into the private
    // tree, display variables are removed and both server settings point at the loopback
    // interface. Tests change single entries of the returned copy.
    OpcoesFilho opcoes(std::vector<std::string> args) const {
        OpcoesFilho o;
        o.argumentos = std::move(args);
        o.ambiente = {{"TMPDIR", tmp.string()},
                      {"XDG_RUNTIME_DIR", sessao.string()},
                      {"XDG_CONFIG_HOME", config.string()},
                      {"DISPLAY", std::nullopt},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"TELVIX_DESTRAVA", std::nullopt},
                      {"TELVIX_SERVER", "ws://127.0.0.1:9"},
                      {"TELVIX_UPDATE_HOST", "127.0.0.1:9"}};
        return o;
    }

    // The main instance's mutex, held by another process for the test's duration.
    std::unique_ptr<TravaDeOutroProcesso> ocupar_mutex_principal() {
        fs::create_directories(sessao / "telvix");
        ::chmod((sessao / "telvix").c_str(), 0700);
        // The constructor returns with the lock held, so a child started afterwards finds the
        // mutex taken. The caller must keep the returned object until the child has ended.
        return std::make_unique<TravaDeOutroProcesso>(sessao / "telvix" / "telvix-principal.lock");
    }

    // The name carries the child's pid, so the path is known only after the fork: inside the
    // antes_de_executar hook or from the result.
    fs::path log_de(pid_t pid) const {
        return tmp / ("telvix-app-" + std::to_string(pid) + ".log");
    }

    // The start line, with any time.
    std::string regex_linha_inicial(pid_t pid) const {
        // Escapes the path's special characters so that they match literally: ".log" becomes
        // "\.log". The version in the pattern below is fixed text and has to change together with
        // the program's.
        auto caminho = std::regex_replace(log_de(pid).string(),
                                          std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        return R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO telvix_app_lib: Telvix iniciando \(log em )" +
               caminho + R"(\) pid=)" + std::to_string(pid) + R"( versao="1\.6\.3"\n)";
    }
};

}  // namespace

// The empty folders show that helper mode is chosen before the log is created and the mutex is
// taken. The "+" in the pid checks that a signed form does not upset the start.
TEST_F(Executavel, ModoAjudanteTerminaCom0SemLogNemJanela) {
    auto r = rodar_telvix(
        opcoes({"--input-helper", "\\\\.\\pipe\\telvix-ajudante", "--host-pid", "+1234"}));
    EXPECT_FALSE(r.expirou);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.erro, "");
    EXPECT_TRUE(fs::is_empty(tmp));     // no log file
    EXPECT_TRUE(fs::is_empty(sessao));  // no mutex
}

// The values cover a negative number, a trailing letter, an empty text and 4294967296, which is
// 2^32 and so one more than 32 unsigned bits can hold. The folder is shared by the four runs, so
// one check at the end covers them all.
TEST_F(Executavel, AjudanteComHostPidInvalidoTambemTermina) {
    for (const char* pid : {"-1", "12a", "", "4294967296"}) {
        auto r = rodar_telvix(opcoes({"--input-helper", "p", "--host-pid", pid}));
        EXPECT_EQ(r.codigo, 0) << pid;
    }
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Helper mode wins even when --atender comes first on the command line.
TEST_F(Executavel, AjudanteComAtenderContinuaAjudante) {
    auto r = rodar_telvix(opcoes({"--atender", "--input-helper", "p"}));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Besides the refusal, checks that the value of TELVIX_DESTRAVA does not reach the log.
TEST_F(Executavel, SegundaInstanciaPrincipalRecusadaCom0) {
    auto trava = ocupar_mutex_principal();
    auto o = opcoes({});
    o.ambiente["TELVIX_DESTRAVA"] = "senha-secreta-da-equipe";
    auto r = rodar_telvix(o);
    EXPECT_FALSE(r.expirou);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.erro, CAIXA_JA_ABERTO);
    // Its log: one file named after its own pid, holding only the start line.
    auto log = ler(log_de(r.pid));
    // regex_match must cover the whole text, so an extra line before or after the start line fails
    // the test.
    EXPECT_TRUE(std::regex_match(log, std::regex(regex_linha_inicial(r.pid)))) << log;
    EXPECT_EQ(log.find("senha-secreta-da-equipe"), std::string::npos);
    // Counts the entries in the temporary folder: exactly one, the log itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
}

// With no value after it, --input-helper does not select helper mode. The run goes on as a main
// instance, as its log and the refusal show.
TEST_F(Executavel, InputHelperComoUltimoArgumentoEInstanciaPrincipal) {
    auto trava = ocupar_mutex_principal();
    auto r = rodar_telvix(opcoes({"--input-helper"}));
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.erro, CAIXA_JA_ABERTO);
    EXPECT_TRUE(fs::exists(log_de(r.pid)));
}

TEST_F(Executavel, LogAntigoDoMesmoPidEEsvaziado) {
    auto trava = ocupar_mutex_principal();
    auto o = opcoes({});
    // Runs between fork and exec, when the pid is known but the program has not yet opened its
    // log, so the old file is in place in time.
    o.antes_de_executar = [&](pid_t pid) {
        std::ofstream(log_de(pid)) << "linha antiga 1\nlinha antiga 2\n";
    };
    auto r = rodar_telvix(o);
    EXPECT_EQ(r.codigo, 0);
    auto log = ler(log_de(r.pid));
    // The old lines would break this full match, so it proves truncation and not just that the
    // start line was written.
    EXPECT_TRUE(std::regex_match(log, std::regex(regex_linha_inicial(r.pid)))) << log;
}

// The program must neither write through the link nor replace it: the target keeps its text, the
// link is still there, and the failure to create the log does not stop the start.
TEST_F(Executavel, LinkPlantadoNoNomeDoLogNaoESeguido) {
    auto trava = ocupar_mutex_principal();
    auto vitima = raiz / "vitima";
    std::ofstream(vitima) << "intacto\n";
    auto o = opcoes({});
    o.antes_de_executar = [&](pid_t pid) { fs::create_symlink(vitima, log_de(pid)); };
    auto r = rodar_telvix(o);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(ler(vitima), "intacto\n");
    EXPECT_TRUE(fs::is_symlink(log_de(r.pid)));
    const std::string inicio =
        "Telvix: não foi possível criar o log em " + log_de(r.pid).string() + ": ";
    // Only the beginning and the end are compared; the system's reason between them is left open.
    EXPECT_TRUE(r.erro.starts_with(inicio)) << r.erro;
    EXPECT_TRUE(r.erro.ends_with("\n" + CAIXA_JA_ABERTO)) << r.erro;
}

// The whole error output is compared, so the log failure may be reported only once and must come
// before the box text. A missing folder gives error 2, ENOENT.
TEST_F(Executavel, PastaTemporariaInutilizavelUmaLinhaNaSaidaDeErro) {
    auto trava = ocupar_mutex_principal();
    auto o = opcoes({});
    o.ambiente["TMPDIR"] = (raiz / "nao-existe").string();
    auto r = rodar_telvix(o);
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(
        r.erro,
        "Telvix: não foi possível criar o log em " +
            (raiz / "nao-existe" / ("telvix-app-" + std::to_string(r.pid) + ".log")).string() +
            ": No such file or directory (os error 2)\n" + CAIXA_JA_ABERTO);
}

TEST_F(Executavel, JanelaExtraNaoMostraACaixaComAPrincipalAberta) {
    auto trava = ocupar_mutex_principal();
    auto o = opcoes({"--atender"});
    // Neither the exit code nor expirou is checked below, because the child may still be running
    // at 8 seconds and be killed.
    o.limite = std::chrono::seconds(8);  // it may go on into the shell
    auto r = rodar_telvix(o);
    EXPECT_EQ(r.erro.find("já está aberto"), std::string::npos) << r.erro;
    auto log = ler(log_de(r.pid));
    // Searches from the start instead of matching the whole text, since an extra window may log
    // more after its first line.
    EXPECT_TRUE(std::regex_search(log, std::regex("^" + regex_linha_inicial(r.pid)))) << log;
}

// A portable copy that is not elevated, with a stand-in pkexec on its PATH that records being
// called: the copy starts as it is and never asks for elevation at start.
struct ExecutavelPortatil : Executavel {
    // Stays empty when the tests run as an ordinary user; the child then keeps that user.
    std::optional<uid_t> uid;
    fs::path bin;
    void SetUp() override {
        Executavel::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked before
        // going on.
        if (IsSkipped())
            return;
        // Without the marker the child counts as a portable copy.
        fs::remove(config / "telvix" / "installed");
        bin = raiz / "bin";
        fs::create_directories(bin);
        if (::geteuid() == 0) {
            // Run the child as "nobody", so that it is not elevated.
            uid = 65534;
            // mkdtemp creates the root with mode 0700, which would keep "nobody" from reaching the
            // folders or writing its log.
            for (const auto& p : {raiz, tmp, bin, config, config / "telvix"})
                ::chmod(p.c_str(), 0777);
            // The session folder changes owner instead of being opened up, so it keeps mode 0700
            // and the child can still use it.
            ASSERT_EQ(::chown(sessao.c_str(), 65534, 65534), 0);
            if (::access(executavel_telvix().c_str(), X_OK) != 0)
                GTEST_SKIP() << "executável inacessível";
            // The check above runs as root, which can pass folders closed to others; this one
            // repeats it as the user the child will have.
            std::string teste =
                "su -s /bin/sh nobody -c 'test -x " + executavel_telvix().string() + "'";
            if (std::system(teste.c_str()) != 0)
                GTEST_SKIP() << "executável inacessível a nobody";
        }
    }
    // The child's PATH holds only bin, so a lookup by name finds just what the test put there. The
    // executable itself is started by its full path.
    OpcoesFilho opcoes_portatil(std::vector<std::string> args) const {
        auto o = opcoes(std::move(args));
        o.uid = uid;
        o.ambiente["PATH"] = bin.string();
        return o;
    }
    // The lock file is created by the test's user with mode 0600, so a child under another uid
    // could not open it. Changing the owner afterwards leaves the lock in force.
    std::unique_ptr<TravaDeOutroProcesso> ocupar_mutex_como_filho() {
        auto t = ocupar_mutex_principal();
        if (uid) {
            EXPECT_EQ(::chown((sessao / "telvix").c_str(), *uid, *uid), 0);
            EXPECT_EQ(::chown((sessao / "telvix" / "telvix-principal.lock").c_str(), *uid, *uid),
                      0);
        }
        return t;
    }
};

TEST_F(ExecutavelPortatil, NaoSeRelancaElevadoAoIniciar) {
    // Elevation is asked for on demand, by the input helper; the copy itself starts as it is.
    std::ofstream(bin / "pkexec") << "#!/bin/sh\ntouch " + (raiz / "pedido").string() +
                                         "\nexit 0\n";
    ::chmod((bin / "pkexec").c_str(), 0755);
    ::chmod(raiz.c_str(), 0777);
    auto trava = ocupar_mutex_como_filho();
    auto r = rodar_telvix(opcoes_portatil({"--background"}));
    EXPECT_EQ(r.codigo, 0);
    // The exact match also rules out any other message on standard error before the refusal.
    EXPECT_EQ(r.erro, CAIXA_JA_ABERTO);  // it went on to the single-instance rule
    EXPECT_FALSE(fs::exists(raiz / "pedido"));
    auto log = ler(log_de(r.pid));
    EXPECT_EQ(log.find("portátil"), std::string::npos) << log;
}
