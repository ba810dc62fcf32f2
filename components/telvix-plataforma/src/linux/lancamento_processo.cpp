/*
 * Starts other programs, either detached from this process or waited for with their output
 * collected, and passes a small block of bytes to a detached child through a pipe. Both launchers
 * first turn program and arguments into an argv, and report trouble as system error text. The
 * detached route sends the bytes before forking and names the descriptor in an environment
 * variable, which the receiving process reads back through the reader near the end. Pipes carry
 * the inherited data, the launch status and the captured output, so closing each write end at the
 * right moment is what lets the readers finish.
 */
#include <telvix/plataforma/lancamento_processo.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace telvix::plataforma {

namespace {

// Descriptor number under which the child finds the inherited data.
constexpr int DESCRITOR_FILHO = 3;
// Small enough to fit in an empty pipe, because the parent writes it all before any reader exists;
// a larger block could make that write wait forever.
constexpr std::size_t LIMITE_DADOS = 4096;

std::string texto_erro(int e) {
    return std::strerror(e);
}

// Sole owner of one descriptor, with -1 meaning none. Moving hands over the number and leaves -1
// behind, so it is closed once.
class Descritor {
  public:
    Descritor() = default;
    explicit Descritor(int fd) : fd_(fd) {}
    Descritor(Descritor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Descritor& operator=(Descritor&& o) noexcept {
        fechar();
        fd_ = std::exchange(o.fd_, -1);
        return *this;
    }
    ~Descritor() { fechar(); }
    int get() const { return fd_; }
    void fechar() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// A pipe whose ends sit above the low descriptor numbers, so the child's dup2 to
// DESCRITOR_FILHO never lands on one of them. 0, or the errno value.
int criar_pipe(Descritor& leitura, Descritor& escrita) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return errno;
    // These own the low-numbered originals, which close on return; only the copies numbered 10 or
    // higher reach the caller.
    Descritor a(p[0]), b(p[1]);
    Descritor a2(::fcntl(a.get(), F_DUPFD_CLOEXEC, 10));
    if (a2.get() < 0)
        return errno;
    Descritor b2(::fcntl(b.get(), F_DUPFD_CLOEXEC, 10));
    if (b2.get() < 0)
        return errno;
    leitura = std::move(a2);
    escrita = std::move(b2);
    return 0;
}

// Tries the PATH folders in order and gives the first match this process may execute. An unset
// PATH falls back to three usual folders, while one set to an empty string finds nothing.
std::optional<std::string> procurar_no_path(const std::string& nome) {
    const char* path = std::getenv("PATH");
    std::string_view lista = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!lista.empty()) {
        auto fim = lista.find(':');
        auto pasta = lista.substr(0, fim);
        lista = fim == std::string_view::npos ? std::string_view{} : lista.substr(fim + 1);
        // Empty entries are skipped, so "/a::/b" searches /a and /b and not the current folder.
        if (pasta.empty())
            continue;
        std::string c = std::string(pasta) + "/" + nome;
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    }
    return std::nullopt;
}

// A write may take only part of the data, so it repeats on what is left; an interrupted call is
// retried.
bool escrever_tudo(int fd, std::string_view dados) {
    while (!dados.empty()) {
        auto n = ::write(fd, dados.data(), dados.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The program's full path (a bare name is looked up in PATH) and its arguments, the program
// first, as execve and posix_spawn take them.
struct LinhaComando {
    std::string caminho;
    std::vector<std::string> args_s;

    // Points into args_s: valid while this line lives and is not changed.
    std::vector<char*> argv() {
        std::vector<char*> v;
        for (auto& a : args_s)
            v.push_back(a.data());
        v.push_back(nullptr);
        return v;
    }
};

Resultado<LinhaComando> montar_linha(const std::filesystem::path& programa,
                                     const std::vector<std::string>& argumentos) {
    std::string caminho = programa.string();
    if (caminho.empty())
        return falha(texto_erro(ENOENT));
    // A name with a slash is used as it stands, without checking that it exists; that error shows
    // up at launch.
    if (caminho.find('/') == std::string::npos) {
        auto achado = procurar_no_path(caminho);
        if (!achado)
            return falha(texto_erro(ENOENT));
        caminho = *achado;
    }
    LinhaComando l{caminho, {caminho}};
    l.args_s.insert(l.args_s.end(), argumentos.begin(), argumentos.end());
    return l;
}

}  // namespace

// Forks twice: the middle process starts a new session and exits at once, so the grandchild
// running the program is no child of this process and never needs to be waited for here. Success
// means that execve worked, and tells nothing about how the program ends.
Resultado<void> lancar_destacado(const std::filesystem::path& programa,
                                 const std::vector<std::string>& argumentos,
                                 const OpcoesLancamento& opcoes) {
    // Everything the children need is built before fork: after it, only calls that are safe
    // in a child of a multi-threaded process.
    auto linha = montar_linha(programa, argumentos);
    if (!linha)
        return std::unexpected(linha.error());
    auto argv = linha->argv();

    Descritor dados_leitura;
    std::vector<std::string> env_s;
    if (opcoes.dados_herdados) {
        if (opcoes.dados_herdados->size() > LIMITE_DADOS || opcoes.variavel_descritor.empty())
            return falha(texto_erro(EINVAL));
        // Closes at the end of this block, before the fork. No process then holds the write end,
        // so the child reads the data and meets end of file.
        Descritor escrita;
        if (int e = criar_pipe(dados_leitura, escrita))
            return falha(texto_erro(e));
        if (!escrever_tudo(escrita.get(), *opcoes.dados_herdados))
            return falha(texto_erro(errno));
    }
    const std::string prefixo =
        opcoes.variavel_descritor.empty() ? std::string() : opcoes.variavel_descritor + "=";
    // Copies the environment without any older value of the descriptor variable, even when there
    // is no data to pass, so the child cannot take a stale number for its own.
    for (char** e = environ; e && *e; ++e) {
        std::string_view v(*e);
        if (!prefixo.empty() && v.starts_with(prefixo))
            continue;
        env_s.emplace_back(v);
    }
    if (dados_leitura.get() >= 0)
        env_s.push_back(prefixo + std::to_string(DESCRITOR_FILHO));
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Descritor estado_leitura, estado_escrita;
    if (int e = criar_pipe(estado_leitura, estado_escrita))
        return falha(texto_erro(e));
    const int fd_dados = dados_leitura.get();
    const int fd_estado = estado_escrita.get();

    pid_t intermediario = ::fork();
    if (intermediario < 0)
        return falha(texto_erro(errno));
    if (intermediario == 0) {
        ::setsid();
        pid_t neto = ::fork();
        if (neto != 0) {
            if (neto < 0) {
                int e = errno;
                (void)!::write(fd_estado, &e, sizeof e);
            }
            ::_exit(0);
        }
        // The signal mask survives both fork and execve, so signals blocked in the calling thread
        // would stay blocked in the new program.
        sigset_t vazio;
        sigemptyset(&vazio);
        ::sigprocmask(SIG_SETMASK, &vazio, nullptr);
        // dup2 gives a copy without close-on-exec, which is how the data outlives execve. That
        // holds because the source is numbered 10 or higher and so is never already 3.
        if (fd_dados >= 0 && ::dup2(fd_dados, DESCRITOR_FILHO) < 0) {
            int e = errno;
            (void)!::write(fd_estado, &e, sizeof e);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!::write(fd_estado, &e, sizeof e);
        ::_exit(127);
    }
    // The parent's copy must go before the read below, which would otherwise never see end of
    // file.
    estado_escrita.fechar();
    dados_leitura.fechar();
    int st = 0;
    // Reaps the middle process, which exits right after its own fork, so this wait is short.
    while (::waitpid(intermediario, &st, 0) < 0 && errno == EINTR) {
    }
    int erro_filho = 0;
    ssize_t n;
    // The status pipe is close-on-exec: a successful execve closes it and the read gives 0 bytes,
    // while a failed step sends its errno value as one whole int.
    do {
        n = ::read(estado_leitura.get(), &erro_filho, sizeof erro_filho);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof erro_filho))
        return falha(texto_erro(erro_filho));
    return {};
}

// Runs the program with an empty standard input, gathers standard output and error in one stream,
// and returns once that stream ends and the program has exited. A descendant that keeps the output
// open prolongs the wait.
Resultado<FimProcesso> executar_e_esperar(const std::filesystem::path& programa,
                                          const std::vector<std::string>& argumentos) {
    auto linha = montar_linha(programa, argumentos);
    if (!linha)
        return std::unexpected(linha.error());
    const std::string& caminho = linha->caminho;
    auto argv = linha->argv();

    Descritor leitura, escrita;
    if (int e = criar_pipe(leitura, escrita))
        return falha(texto_erro(e));
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, escrita.get(), 1);
    posix_spawn_file_actions_adddup2(&acoes, escrita.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t vazio;
    sigemptyset(&vazio);
    posix_spawnattr_setsigmask(&attr, &vazio);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int e = ::posix_spawn(&pid, caminho.c_str(), &acoes, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&acoes);
    // Only the child side may hold the write end now, or the loop below would never reach end of
    // file.
    escrita.fechar();
    if (e != 0)
        return falha(texto_erro(e));

    FimProcesso fim;
    char buf[1024];
    // Reading comes before waitpid because a child facing a full pipe would block and never exit.
    for (;;) {
        auto n = ::read(leitura.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        fim.saida.append(buf, static_cast<std::size_t>(n));
        // Keeps the end of the output: 24 bytes over the limit drop the oldest 24.
        if (fim.saida.size() > LIMITE_SAIDA_PROCESSO)
            fim.saida.erase(0, fim.saida.size() - LIMITE_SAIDA_PROCESSO);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR)
            return falha(texto_erro(errno));
    }
    // An exit with status 3 gives codigo 3; death by SIGKILL gives por_sinal and codigo 9.
    if (WIFSIGNALED(st)) {
        fim.por_sinal = true;
        fim.codigo = WTERMSIG(st);
    } else {
        fim.codigo = WEXITSTATUS(st);
    }
    return fim;
}

// The receiving side of the detached launch. It works once per variable, since the variable is
// removed as soon as it is read, which also keeps it from later children. It blocks until every
// write end is closed.
std::optional<std::string> ler_dados_herdados(std::string_view variavel, std::size_t limite) {
    const std::string nome(variavel);
    const char* v = std::getenv(nome.c_str());
    if (!v)
        return std::nullopt;
    std::string numero(v);
    ::unsetenv(nome.c_str());
    // At most four digits keeps atoi in range, from 0 to 9999.
    if (numero.empty() || numero.size() > 4 ||
        numero.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int fd = std::atoi(numero.c_str());
    if (fd < 3)
        return std::nullopt;  // never the standard streams
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return std::nullopt;
    // Ownership starts here, after the checks: a refused descriptor is left open, an accepted one
    // is closed on every return.
    Descritor dono(fd);
    std::string dados;
    char buf[512];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        dados.append(buf, static_cast<std::size_t>(n));
        // Exactly the limit is accepted; one byte more discards everything instead of giving a cut
        // block.
        if (dados.size() > limite)
            return std::nullopt;
    }
    return dados;
}

// The target travels as a single argument with no shell in between. Success means xdg-open
// started, not that it opened the target.
Resultado<void> abrir_com_aplicativo_padrao(std::string_view alvo) {
    return lancar_destacado("xdg-open", {std::string(alvo)});
}

}  // namespace telvix::plataforma
