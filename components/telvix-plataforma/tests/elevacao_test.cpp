/*
 * Checks the effective-uid probe against real processes and the elevated launch against shell
 * scripts that play the part of pkexec. The launch tests write the fake pkexec into a temporary
 * folder and hand its path over in the options, so no authentication dialog appears. A script that
 * has something to report writes it to a file, and the test polls that file for the end mark FIM,
 * since a launch returns without waiting for the program. Environment variables belong to the
 * whole process, so the tests save the values they must put back.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/elevacao.hpp>

#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace telvix::plataforma;
using telvix::teste::PastaTemporaria;

namespace {
void escrever_script(const std::filesystem::path& p, const std::string& corpo) {
    std::ofstream(p) << "#!/bin/sh\n" << corpo << "\n";
    ::chmod(p.c_str(), 0755);
}

// Reads the file afresh on each try, up to 200 times 20 ms apart, so about 4 seconds. A missing or
// half-written file has no FIM yet and just costs another try. On timeout the result is empty,
// which makes the caller's comparison fail instead of hanging the run.
std::string esperar_arquivo(const std::filesystem::path& p) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        if (ss.str().find("FIM") != std::string::npos)
            return ss.str();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}
}  // namespace

TEST(ProcessoElevado, ProprioProcessoSegueOUidEfetivo) {
    EXPECT_EQ(uid_efetivo_zero(static_cast<std::uint32_t>(::getpid())), ::geteuid() == 0);
}

TEST(ProcessoElevado, ProcessoInexistenteNaoEElevado) {
    // 4294967295 is the largest 32-bit value, above any pid Linux hands out, so there is no
    // process to look up and the answer has to be false.
    EXPECT_FALSE(uid_efetivo_zero(4294967295u));
}

TEST(ProcessoElevado, ProcessoDeOutroUsuarioNaoEElevado) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root para trocar de usuário";
    // The pipe keeps the child alive while it is probed: the child blocks in read until the parent
    // closes the writing end. Each side closes the end it does not use, otherwise the child's own
    // copy of the writing end would keep the read from ever seeing end of file.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t filho = ::fork();
    if (filho == 0) {
        ::close(p[1]);
        // Real, effective and saved ids all change, so nothing of root is left in the child.
        if (::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        char c;
        (void)!::read(p[0], &c, 1);
        ::_exit(0);
    }
    ::close(p[0]);
    bool elevado = true;
    // The child may not have changed user yet when the parent first looks, and it still counts as
    // root until then. The loop allows it about a second, 100 tries 10 ms apart, and stops at the
    // first false.
    for (int i = 0; i < 100 && elevado; ++i) {
        elevado = uid_efetivo_zero(static_cast<std::uint32_t>(filho));
        if (elevado)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(elevado);
    ::close(p[1]);
    ::waitpid(filho, nullptr, 0);
}

TEST(IniciarElevado, SemPkexecFalha) {
    PastaTemporaria vazia;
    auto r = iniciar_elevado("/bin/true", {}, {.pkexec = vazia / "pkexec"});
    EXPECT_FALSE(r);
}

TEST(IniciarElevado, PkexecForaDoPathFalha) {
    PastaTemporaria vazia;
    auto antes = ler_variavel_ambiente("PATH");
    // With no pkexec path in the options the program is looked up in PATH, which here names only
    // an empty folder. PATH is put back before the assertions, because a failing ASSERT leaves the
    // test at once.
    definir_variavel_ambiente("PATH", vazia.caminho().string());
    auto r = iniciar_elevado("/bin/true", {});
    definir_variavel_ambiente("PATH", antes.valor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "pkexec não encontrado");
}

TEST(IniciarElevado, AutenticacaoRecusadaFalha) {
    PastaTemporaria d;
    // pkexec exits with 126 when the user dismisses the dialog and with 127 when authorization is
    // not obtained. The first script refuses after a short delay and the second at once, so both
    // timings must be reported as a failed launch.
    escrever_script(d / "pkexec", "sleep 0.1; exit 126");
    auto r = iniciar_elevado("/bin/true", {}, {.pkexec = d / "pkexec"});
    EXPECT_FALSE(r);
    escrever_script(d / "pkexec", "exit 127");
    EXPECT_FALSE(iniciar_elevado("/bin/true", {}, {.pkexec = d / "pkexec"}));
}

TEST(IniciarElevado, AceitoQuandoOProgramaComecaComTodosOsArgumentos) {
    PastaTemporaria d;
    // A stand-in for pkexec that "authenticates" after a moment and replaces itself.
    escrever_script(d / "pkexec", "sleep 0.2; exec \"$@\"");
    // Brackets around each argument make the empty one and the one with a space visible in the
    // result. The output is built under a .tmp name and renamed, so the reader never sees part of
    // it. The final sleep keeps the program running: a launcher that waited for its end would need
    // at least 0.2 + 1 seconds, beyond the 900 ms limit checked below.
    escrever_script(d / "alvo",
                    "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + (d / "saida").string() +
                        ".tmp\"; printf 'DISPLAY=%s FIM' \"$DISPLAY\" >> \"" +
                        (d / "saida").string() + ".tmp\"; mv \"" + (d / "saida").string() +
                        ".tmp\" \"" + (d / "saida").string() + "\"; sleep 1");
    definir_variavel_ambiente("DISPLAY", ":77");
    auto inicio = std::chrono::steady_clock::now();
    auto r =
        iniciar_elevado(d / "alvo", {"--background", "a b", "", "c\"d"}, {.pkexec = d / "pkexec"});
    auto duracao = std::chrono::steady_clock::now() - inicio;
    ASSERT_TRUE(r) << r.error().texto();
    EXPECT_LT(duracao, std::chrono::milliseconds(900));  // does not wait for the program
    EXPECT_EQ(esperar_arquivo(d / "saida"), "[--background][a b][][c\"d]DISPLAY=:77 FIM");
}

TEST(IniciarElevado, ProgramaInstaladoComSuaAcaoVaiDiretoAoPkexec) {
    PastaTemporaria d;
    const auto primeiro = d / "primeiro";
    // This fake pkexec runs nothing; it only records its first argument, which is the target
    // itself for a direct launch and /usr/bin/env for a wrapped one.
    escrever_script(d / "pkexec", "printf '%s FIM' \"$1\" > '" + primeiro.string() + "'");
    escrever_script(d / "telvix", "exit 0");
    const auto politica = d / "com.orbalin.telvix.policy";
    const OpcoesLancamentoElevado opcoes{
        .pkexec = d / "pkexec", .programa_instalado = d / "telvix", .politica = politica};
    const auto xdg_antes = ler_variavel_ambiente("XDG_RUNTIME_DIR");
    const auto wayland_antes = ler_variavel_ambiente("WAYLAND_DISPLAY");
    const auto xauth_antes = ler_variavel_ambiente("XAUTHORITY");
    const auto display_antes = ler_variavel_ambiente("DISPLAY");
    // Fixed display variables make the outcome depend on the columns of each case and not on the
    // desktop session running the tests.
    remover_variavel_ambiente("WAYLAND_DISPLAY");
    definir_variavel_ambiente("XAUTHORITY", "/run/user/1000/gdm/Xauthority");
    const std::string padrao = "/run/user/" + std::to_string(::getuid());
    auto primeiro_argumento = [&](const std::filesystem::path& alvo) {
        // The previous answer is removed first, or the poll could return it before the new script
        // has written its own.
        std::filesystem::remove(primeiro);
        EXPECT_TRUE(iniciar_elevado(alvo, {"--input-helper", "x"}, opcoes));
        return esperar_arquivo(primeiro);
    };
    struct Caso {
        const char* nome;
        bool com_politica;
        std::optional<std::string> xdg;
        std::filesystem::path alvo;
        bool direto;
    };
    // A direct launch takes all three: the target is the installed program, its policy file
    // exists, and XDG_RUNTIME_DIR is either unset or /run/user/ plus the uid. Each of the last
    // three cases breaks just one of these and must go through env.
    const std::vector<Caso> casos{
        {"instalado, ação instalada, pasta padrão", true, padrao, d / "telvix", true},
        {"instalado, ação instalada, sem pasta", true, std::nullopt, d / "telvix", true},
        {"sem a ação do pacote", false, padrao, d / "telvix", false},
        {"outra cópia do programa", true, padrao, d / "outro", false},
        {"pasta da sessão fora do padrão", true, std::string("/tmp/x"), d / "telvix", false},
    };
    definir_variavel_ambiente("DISPLAY", ":77");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove(politica);
        if (c.com_politica)
            std::ofstream(politica) << "<policyconfig/>";
        if (c.xdg)
            definir_variavel_ambiente("XDG_RUNTIME_DIR", *c.xdg);
        else
            remover_variavel_ambiente("XDG_RUNTIME_DIR");
        EXPECT_EQ(primeiro_argumento(c.alvo),
                  (c.direto ? c.alvo.string() : std::string("/usr/bin/env")) + " FIM");
    }
    // An X display whose XAUTHORITY is the default file under HOME: pkexec would lose it.
    remover_variavel_ambiente("XAUTHORITY");
    // The last case left the folder at /tmp/x, which is enough by itself to force env. Back at the
    // default, and with the policy file still in place, the missing XAUTHORITY is the only thing
    // that can decide.
    definir_variavel_ambiente("XDG_RUNTIME_DIR", padrao);
    EXPECT_EQ(primeiro_argumento(d / "telvix"), "/usr/bin/env FIM");

    if (xdg_antes.tem_valor())
        definir_variavel_ambiente("XDG_RUNTIME_DIR", xdg_antes.valor);
    else
        remover_variavel_ambiente("XDG_RUNTIME_DIR");
    if (wayland_antes.tem_valor())
        definir_variavel_ambiente("WAYLAND_DISPLAY", wayland_antes.valor);
    if (xauth_antes.tem_valor())
        definir_variavel_ambiente("XAUTHORITY", xauth_antes.valor);
    if (display_antes.tem_valor())
        definir_variavel_ambiente("DISPLAY", display_antes.valor);
}
