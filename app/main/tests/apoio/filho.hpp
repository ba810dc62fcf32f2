/*
 * Lets tests drive the program from outside. rodar_telvix forks and holds the child at a pipe
 * until the parent's hook has run; the child then sets its environment and user and execs, while
 * the parent drains both output pipes until they close or the deadline passes.
 * TravaDeOutroProcesso forks a helper that keeps a file locked for as long as the object lives.
 */
#pragma once
// Runs the real `telvix` executable (built beside the test binary) as a child process with
// a chosen environment, and collects its exit code, standard output and standard error.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telvix::teste {

inline std::filesystem::path executavel_telvix() {
    // TELVIX_EXE wins over the default, which is the folder of the running test binary and not the
    // current directory.
    if (const char* e = std::getenv("TELVIX_EXE"))
        return e;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "telvix";
}

struct OpcoesFilho {
    std::vector<std::string> argumentos;                         // after the program path
    std::map<std::string, std::optional<std::string>> ambiente;  // nullopt: removed
    std::function<void(pid_t)> antes_de_executar;  // in the parent, before the child execs
    std::optional<uid_t> uid;                      // run as this user (needs root)
    std::chrono::milliseconds limite{30000};       // then the child is killed
};

// A normal exit sets codigo and leaves sinal at 0; death by a signal does the reverse. expirou
// tells a child that reached the limit from one that a signal ended earlier.
struct ResultadoFilho {
    pid_t pid = -1;
    int codigo = -1;  // exit code; -1 when ended by a signal
    int sinal = 0;
    bool expirou = false;
    std::string saida;
    std::string erro;
};

inline ResultadoFilho rodar_telvix(const OpcoesFilho& o) {
    int out[2], err[2], vai[2];
    // Close-on-exec keeps these descriptors out of the program; the copies that dup2 makes at 1
    // and 2 do not carry the flag and survive.
    if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(vai, O_CLOEXEC))
        std::abort();
    const auto exe = executavel_telvix().string();
    std::vector<std::string> args{exe};
    args.insert(args.end(), o.argumentos.begin(), o.argumentos.end());
    // These pointers refer into args, which must therefore not change before execv.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        int nulo = ::open("/dev/null", O_RDONLY);
        ::dup2(nulo, 0);
        char c;
        // The child waits here for the parent's byte, so the hook can use the pid before the
        // program starts. Exit codes 120, 121 and 122 mark a failure of this wait, of the change
        // of user and of execv.
        if (::read(vai[0], &c, 1) != 1)
            ::_exit(120);
        for (const auto& [k, v] : o.ambiente) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        if (o.uid) {
            // Groups and group id go first: once the user id is dropped, the process no longer has
            // the right to change them.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(*o.uid, *o.uid, *o.uid) != 0 ||
                ::setresuid(*o.uid, *o.uid, *o.uid) != 0)
                ::_exit(121);
        }
        ::execv(exe.c_str(), argv.data());
        ::_exit(122);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(vai[0]);
    ResultadoFilho r;
    r.pid = pid;
    if (o.antes_de_executar)
        o.antes_de_executar(pid);
    char c = 'x';
    (void)!::write(vai[1], &c, 1);
    ::close(vai[1]);

    auto fim = std::chrono::steady_clock::now() + o.limite;
    bool terminou = false;
    int status = 0;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    auto ler = [&](int fd, std::string& destino) {
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            destino.append(buf, static_cast<std::size_t>(n));
        return n;
    };
    // Ends when both pipes are closed and the child is reaped, or at the deadline. The 50 ms limit
    // on poll lets a silent child still be checked for exit and timeout.
    for (;;) {
        int abertos = 0;
        for (auto& f : fds)
            abertos += f.fd >= 0;
        if (abertos == 0 && terminou)
            break;
        ::poll(fds, 2, 50);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (ler(fds[i].fd, i == 0 ? r.saida : r.erro) <= 0) {
                    ::close(fds[i].fd);
                    // poll ignores negative descriptors, and the count of open pipes skips them
                    // too.
                    fds[i].fd = -1;
                }
            }
        }
        if (!terminou && ::waitpid(pid, &status, WNOHANG) == pid) {
            terminou = true;
            // Descendants may keep the pipes open: give them a moment, then stop reading.
            fim = std::min(fim, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        }
        if (std::chrono::steady_clock::now() > fim) {
            if (!terminou) {
                r.expirou = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                terminou = true;
            }
            for (auto& f : fds)
                if (f.fd >= 0) {
                    // Non-blocking reads collect what is already in the pipe and then stop, even
                    // if a descendant still holds the write end.
                    int fl = ::fcntl(f.fd, F_GETFL);
                    ::fcntl(f.fd, F_SETFL, fl | O_NONBLOCK);
                    while (ler(f.fd, &f == &fds[0] ? r.saida : r.erro) > 0) {
                    }
                    ::close(f.fd);
                    f.fd = -1;
                }
            break;
        }
    }
    if (WIFEXITED(status))
        r.codigo = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.sinal = WTERMSIG(status);
    return r;
}

// Another process holding the flock of a named-mutex file until destroyed.
class TravaDeOutroProcesso {
  public:
    // Returns only after the helper has reported 'y', so the lock is already held when the test
    // goes on; any failure aborts the test binary.
    explicit TravaDeOutroProcesso(const std::filesystem::path& arquivo) {
        int pronto[2], termina[2];
        if (::pipe(pronto) != 0 || ::pipe(termina) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pronto[0]);
            ::close(termina[1]);
            int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT, 0600);
            // LOCK_EX waits while another process holds the lock, and the constructor waits with
            // it.
            char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            if (::write(pronto[1], &c, 1) != 1)
                ::_exit(2);
            (void)!::read(termina[0], &c, 1);
            ::_exit(0);
        }
        ::close(pronto[1]);
        ::close(termina[0]);
        fim_ = termina[1];
        char c = 0;
        if (::read(pronto[0], &c, 1) != 1 || c != 'y')
            std::abort();
        ::close(pronto[0]);
    }
    // Closing the pipe ends the helper's read, and its exit releases the lock. Waiting for it
    // means the file is free again once the destructor returns.
    ~TravaDeOutroProcesso() {
        ::close(fim_);
        ::waitpid(pid_, nullptr, 0);
    }
    TravaDeOutroProcesso(const TravaDeOutroProcesso&) = delete;
    TravaDeOutroProcesso& operator=(const TravaDeOutroProcesso&) = delete;

  private:
    pid_t pid_ = -1;
    int fim_ = -1;
};

}  // namespace telvix::teste
