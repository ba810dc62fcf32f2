/*
 * Starts a program as root through pkexec and tells whether a process runs as root. The launch
 * finds pkexec, decides whether the display variables must be passed along through env, spawns the
 * command and then polls the child until its name in /proc shows that pkexec has given way to the
 * program, or until it exits. It blocks the calling thread meanwhile, with no time limit, since
 * the user may be at the authentication dialog.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/elevacao.hpp>

#include "erro_sistema.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace telvix::plataforma {

// Takes the second number of the "Uid:" line, as the real id comes first: "Uid: 1000 0 0 0" gives
// true. A process that has ended, or whose status cannot be read, gives false.
bool uid_efetivo_zero(std::uint32_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    if (!f)
        return false;
    std::string linha;
    while (std::getline(f, linha)) {
        if (!linha.starts_with("Uid:"))
            continue;
        std::istringstream campos(linha.substr(4));
        unsigned long real = 0, efetivo = 0;
        if (!(campos >> real >> efetivo))
            return false;
        return efetivo == 0;
    }
    return false;
}

namespace {

// The regular file test is needed because a directory also passes X_OK.
bool executavel(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> procurar_pkexec() {
    auto path = ler_variavel_ambiente("PATH");
    std::string lista = path.tem_valor() ? path.valor : std::string("/usr/bin:/bin");
    std::size_t i = 0;
    // The bound includes size() so that the last entry is handled like the others. For
    // "/usr/bin:/bin" (13 characters) the entries start at 0 and 9, and i then becomes 14, which
    // ends the loop. Empty and relative entries are skipped, so the current folder is never
    // searched.
    while (i <= lista.size()) {
        auto fim = lista.find(':', i);
        if (fim == std::string::npos)
            fim = lista.size();
        std::string pasta = lista.substr(i, fim - i);
        if (!pasta.empty() && pasta.front() == '/') {
            auto c = std::filesystem::path(pasta) / "pkexec";
            if (executavel(c))
                return c;
        }
        i = fim + 1;
    }
    return std::nullopt;
}

// Empty when the process is gone or its name cannot be read; iniciar_elevado then draws no
// conclusion from it.
std::string ler_comm(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

// Variables that the elevated copy needs to reach the same display and session folder.
std::vector<std::string> ambiente_repassado() {
    std::vector<std::string> r;
    for (const char* nome :
         {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TELVIX_SERVER"}) {
        auto v = ler_variavel_ambiente(nome);
        if (v.tem_valor())
            r.push_back(std::string(nome) + "=" + v.valor);
    }
    auto xauth = ler_variavel_ambiente("XAUTHORITY");
    auto home = ler_variavel_ambiente("HOME");
    // Without XAUTHORITY, X clients look in HOME, which is another folder for root, so the user's
    // own file is named explicitly when it exists.
    if (!xauth.tem_valor() && home.tem_valor() && !home.valor.empty()) {
        auto padrao = std::filesystem::path(home.valor) / ".Xauthority";
        struct stat st {};
        if (::stat(padrao.c_str(), &st) == 0)
            r.push_back("XAUTHORITY=" + padrao.string());
    }
    return r;
}

// The installed program with its polkit action, in a session whose folders the elevated copy
// can find without inherited variables.
bool acao_propria(const std::filesystem::path& alvo, const OpcoesLancamentoElevado& opcoes) {
    std::error_code ec;
    if (alvo != opcoes.programa_instalado || !std::filesystem::exists(opcoes.politica, ec))
        return false;
    if (auto w = ler_variavel_ambiente("WAYLAND_DISPLAY"); w.tem_valor() && !w.valor.empty())
        return false;
    // pkexec keeps XAUTHORITY only when it is set; the default file under HOME is not found
    // from root's HOME.
    auto display = ler_variavel_ambiente("DISPLAY");
    auto xauth = ler_variavel_ambiente("XAUTHORITY");
    if (display.tem_valor() && !display.valor.empty() &&
        (!xauth.tem_valor() || xauth.valor.empty()))
        return false;
    auto xdg = ler_variavel_ambiente("XDG_RUNTIME_DIR");
    // An unset folder is fine, and so is the usual one: for uid 1000 that is /run/user/1000. Any
    // other value has to be passed along, so the answer is false.
    return !xdg.tem_valor() || xdg.valor == "/run/user/" + std::to_string(::getuid());
}

}  // namespace

Resultado<std::uint32_t> iniciar_elevado(const std::filesystem::path& executavel_alvo,
                                         const std::vector<std::string>& argumentos,
                                         const OpcoesLancamentoElevado& opcoes) {
    std::optional<std::filesystem::path> pkexec = opcoes.pkexec;
    if (!pkexec)
        pkexec = procurar_pkexec();
    if (!pkexec || !executavel(*pkexec))
        return falha("pkexec não encontrado");

    std::vector<std::string> args{pkexec->string()};
    auto repassar =
        acao_propria(executavel_alvo, opcoes) ? std::vector<std::string>{} : ambiente_repassado();
    const std::filesystem::path env = "/usr/bin/env";
    // env reads each leading argument that contains '=' as a variable, so a program path with one
    // would be taken for an assignment; such a path is started directly, without the variables.
    if (!repassar.empty() && executavel(env) &&
        executavel_alvo.string().find('=') == std::string::npos) {
        args.push_back(env.string());
        for (auto& v : repassar)
            args.push_back(std::move(v));
    }
    args.push_back(executavel_alvo.string());
    for (const auto& a : argumentos)
        args.push_back(a);
    // These pointers lead into the strings of args, which must not grow or change until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t vazio;
    sigemptyset(&vazio);
    // A child inherits the signal mask of the thread that spawns it; the empty one keeps signals
    // blocked here from staying blocked in pkexec and in the program.
    posix_spawnattr_setsigmask(&attr, &vazio);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int e = ::posix_spawn(&pid, pkexec->c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (e != 0)
        return std::unexpected(linux_::erro_errno("pkexec", e));

    // pkexec replaces itself with the program once the user is authenticated; it ends with
    // 126 (dialog dismissed) or 127 (not authorised, no agent) otherwise. The spawn returns
    // a moment before the child's name becomes pkexec's, so the calling thread's own name (the
    // child's name until then) is not taken for the program's.
    const std::string comm_inicial = pkexec->filename().string().substr(0, 15);
    // The kernel keeps at most 15 characters of a name plus the final zero, which is also why
    // pkexec's own name is cut to 15 above.
    char nome_thread[16] = {};
    ::prctl(PR_GET_NAME, nome_thread, 0, 0, 0);
    const std::string comm_anterior(nome_thread);
    bool visto_pkexec = false;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so the loop can go on to look at its name. A
        // child found to have ended is reaped here; one returned by its change of name is still
        // unreaped.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) {
                int codigo = WEXITSTATUS(status);
                if (codigo == 126 || codigo == 127)
                    return falha("autenticação recusada ou falhou (" + std::to_string(codigo) +
                                 ")");
                return static_cast<std::uint32_t>(pid);  // the program ran (and already ended)
            }
            return falha("pkexec terminou por sinal");
        }
        if (r < 0 && errno != EINTR)
            return std::unexpected(linux_::erro_errno("waitpid", errno));
        auto comm = ler_comm(pid);
        // Once pkexec's name was seen, any other name means the program took over, even one equal
        // to this thread's. If it was never seen, only a name that differs from the thread's
        // proves it. With env in between, "env" may be the name found; the id stays the same when
        // env runs the program.
        if (comm == comm_inicial)
            visto_pkexec = true;
        else if (!comm.empty() && (visto_pkexec || comm != comm_anterior))
            return static_cast<std::uint32_t>(pid);  // pkexec became the program: same id
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace telvix::plataforma
