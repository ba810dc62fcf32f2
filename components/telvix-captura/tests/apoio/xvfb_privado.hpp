#pragma once
// A private virtual X server for one test: its own Xvfb, so that what other tests draw never
// reaches the screen this test captures. Sets DISPLAY for the process while it lives. The
// server dies with the test process, even when the test ends abruptly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

class XvfbPrivado {
  public:
    // `extras`: further arguments of the server (e.g. "-fbdir" and a folder).
    static std::optional<XvfbPrivado> iniciar(int largura = 1280, int altura = 720,
                                              std::vector<std::string> extras = {}) {
        int canal[2];
        if (pipe(canal) != 0)
            return std::nullopt;
        const std::string fd = std::to_string(canal[1]);
        const std::string tela = std::to_string(largura) + "x" + std::to_string(altura) + "x24";
        const pid_t pai = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            close(canal[0]);
            close(canal[1]);
            return std::nullopt;
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != pai)
                _exit(1);
            close(canal[0]);
            const int nulo = open("/dev/null", O_RDWR);
            dup2(nulo, 0);
            dup2(nulo, 1);
            dup2(nulo, 2);
            std::vector<const char*> args{"Xvfb",     "-displayfd", fd.c_str(),  "-screen",
                                          "0",        tela.c_str(), "-nolisten", "tcp",
                                          "-noreset", "+extension", "RANDR"};
            for (const auto& e : extras)
                args.push_back(e.c_str());
            args.push_back(nullptr);
            execvp("Xvfb", const_cast<char* const*>(args.data()));
            _exit(127);
        }
        close(canal[1]);
        std::string numero;
        pollfd p{canal[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && read(canal[0], &c, 1) == 1 && c != '\n')
            numero += c;
        close(canal[0]);
        XvfbPrivado x;
        x.pid_ = pid;
        if (numero.empty())
            return std::nullopt;  // x's destructor ends the child
        x.display_ = ":" + numero;
        // A loaded machine can report the number before the server takes connections.
        if (!aceita_conexoes(numero))
            return std::nullopt;
        setenv("DISPLAY", x.display_.c_str(), 1);
        return x;
    }

    XvfbPrivado(XvfbPrivado&& o) noexcept
        : pid_(o.pid_), display_(std::move(o.display_)), trava_(std::move(o.trava_)) {
        o.pid_ = -1;
        o.trava_.clear();
    }
    XvfbPrivado& operator=(XvfbPrivado&& o) noexcept {
        if (this != &o) {
            parar();
            soltar_numero();
            pid_ = o.pid_;
            display_ = std::move(o.display_);
            trava_ = std::move(o.trava_);
            o.pid_ = -1;
            o.trava_.clear();
        }
        return *this;
    }
    ~XvfbPrivado() {
        parar();
        soltar_numero();
    }

    // Ends the server now (a lost display).
    void parar() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Ends the server as a crash would, and keeps its display number taken while this object
    // lives: with tests running side by side, another test's server would otherwise come up
    // under the same name, and the lost display would answer again.
    void perder() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        // The killed server left its lock file behind; naming this live process in it makes
        // every new server pass the number by. Its socket file stays, with no one listening.
        trava_ = "/tmp/.X" + display_.substr(1) + "-lock";
        const int fd = open(trava_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
        if (fd >= 0) {
            const std::string pid = std::to_string(getpid());
            const std::string linha =
                std::string(10 - std::min<std::size_t>(10, pid.size()), ' ') + pid + "\n";
            (void)!write(fd, linha.data(), linha.size());
            close(fd);
        }
    }
    const std::string& display() const { return display_; }

  private:
    XvfbPrivado() = default;

    void soltar_numero() {
        if (trava_.empty())
            return;
        unlink(("/tmp/.X11-unix/X" + display_.substr(1)).c_str());
        unlink(trava_.c_str());
        trava_.clear();
    }

    static bool aceita_conexoes(const std::string& numero) {
        const std::string caminho = "/tmp/.X11-unix/X" + numero;
        for (int i = 0; i < 200; ++i) {
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0)
                return false;
            sockaddr_un end{};
            end.sun_family = AF_UNIX;
            caminho.copy(end.sun_path, sizeof end.sun_path - 1);
            const bool ok = connect(s, reinterpret_cast<sockaddr*>(&end), sizeof end) == 0;
            close(s);
            if (ok)
                return true;
            usleep(50'000);
        }
        return false;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string trava_;  // the lock file kept after perder()
};
