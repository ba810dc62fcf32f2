#pragma once
// A child process that runs `corpo`, hands its one-character answer to the parent and then
// stays until released (soltar) or destroyed. Only its own pipe ends stay open in the child,
// so one child never keeps another alive by holding a copy of that one's pipe.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

namespace telvix::teste {

class ProcessoFilho {
  public:
    explicit ProcessoFilho(const std::function<char()>& corpo) {
        int pronto[2], termina[2];
        if (::pipe(pronto) != 0 || ::pipe(termina) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != pronto[1] && fd != termina[0])
                    ::close(fd);
            char c = corpo();
            if (::write(pronto[1], &c, 1) != 1)
                ::_exit(2);
            (void)!::read(termina[0], &c, 1);  // ends when the parent closes its side
            ::_exit(0);
        }
        ::close(pronto[1]);
        ::close(termina[0]);
        fim_ = termina[1];
        if (::read(pronto[0], &resposta_, 1) != 1)
            std::abort();
        ::close(pronto[0]);
    }
    ~ProcessoFilho() { soltar(); }
    ProcessoFilho(const ProcessoFilho&) = delete;
    ProcessoFilho& operator=(const ProcessoFilho&) = delete;

    char resposta() const { return resposta_; }
    // Lets it end and waits for it.
    void soltar() {
        if (fim_ >= 0)
            ::close(fim_);
        fim_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Ends it at once, as the system kills a process, and waits for it.
    void matar() {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        soltar();
    }

  private:
    pid_t pid_ = -1;
    int fim_ = -1;
    char resposta_ = 0;
};

}  // namespace telvix::teste
