#pragma once
// A private Xvfb per test process: ctest runs tests side by side, and these tests move the
// pointer, the focus and the devices. Without Xvfb they use the display named by DISPLAY.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace telvix::input::teste {

class XvfbPrivado {
  public:
    XvfbPrivado() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string numero;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            numero += c;
        close(fds[0]);
        if (!numero.empty())
            nome_ = ":" + numero;
    }
    ~XvfbPrivado() { encerrar(); }
    // Ends the server now (a display that goes away under its clients).
    void encerrar() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    const std::string& nome() const { return nome_; }  // empty: use DISPLAY

  private:
    pid_t pid_ = -1;
    std::string nome_;
};

}  // namespace telvix::input::teste
