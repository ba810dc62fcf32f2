/*
 * Runs the test window as a child process and reads what it prints, line by line, through a pipe.
 * abrir forks, stores the pid and the read end, then waits for the first line with linha, the same
 * call the tests use afterwards. The destructor ends the child and closes the pipe.
 */
#include "janela_wayland.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace telvix::teste {

std::unique_ptr<JanelaWayland> JanelaWayland::abrir(const std::string& cor,
                                                    const std::vector<std::string>& marcas) {
    const char* programa = std::getenv("TELVIX_JANELA_WAYLAND");
    if (!programa)
        return nullptr;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return nullptr;
    std::vector<char*> args{const_cast<char*>(programa), const_cast<char*>(cor.c_str())};
    for (const auto& m : marcas)
        args.push_back(const_cast<char*>(m.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        // The copy on descriptor 1 does not inherit O_CLOEXEC, so it stays open across execv while
        // both original ends close.
        dup2(p[1], 1);
        execv(programa, args.data());
        _exit(127);
    }
    // With this write end still open in the parent, read would not report the end of the pipe once
    // the child exits.
    close(p[1]);
    auto j = std::unique_ptr<JanelaWayland>(new JanelaWayland());
    j->pid_ = pid;
    j->fd_ = p[0];
    auto l = j->linha(std::chrono::seconds(20));
    // A failed exec or 20 seconds of silence still yields an object, with pronta() false.
    j->pronta_ = l && *l == "pronta";
    return j;
}

JanelaWayland::~JanelaWayland() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
        close(fd_);
}

std::optional<std::string> JanelaWayland::linha(std::chrono::milliseconds espera) {
    const auto fim = std::chrono::steady_clock::now() + espera;
    for (;;) {
        // Searched before the deadline is checked, so a line already buffered is returned even
        // when espera is zero.
        if (auto n = pendente_.find('\n'); n != std::string::npos) {
            std::string l = pendente_.substr(0, n);
            pendente_.erase(0, n + 1);
            return l;
        }
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(
            fim - std::chrono::steady_clock::now());
        if (resta.count() <= 0)
            return std::nullopt;
        pollfd pf{fd_, POLLIN, 0};
        if (poll(&pf, 1, static_cast<int>(resta.count())) <= 0)
            return std::nullopt;
        char buf[256];
        const auto n = read(fd_, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        pendente_.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace telvix::teste
