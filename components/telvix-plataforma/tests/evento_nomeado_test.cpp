// The named end-of-sessions event and the window-slot mutexes across real processes.
#include <telvix/plataforma/evento_nomeado.hpp>
#include <telvix/plataforma/mutex_nomeado.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace telvix::plataforma;
namespace fs = std::filesystem;

namespace {

constexpr const char* EVENTO = "Local\\telvix-encerrar-atendimentos";

// Every test gets a session folder of its own.
class EventoNomeadoTeste : public ::testing::Test {
  protected:
    void SetUp() override {
        pasta_ = fs::temp_directory_path() /
                 ("telvix-ev-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(pasta_);
        fs::permissions(pasta_, fs::perms::owner_all);
        antigo_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        ::setenv("XDG_RUNTIME_DIR", pasta_.c_str(), 1);
    }
    void TearDown() override {
        if (antigo_.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", antigo_.c_str(), 1);
        fs::remove_all(pasta_);
    }
    fs::path pasta_;
    std::string antigo_;
};

// Forks a child that runs `f` and exits with its result.
template <class F>
pid_t filho(F f) {
    pid_t p = ::fork();
    if (p == 0)
        ::_exit(f());
    return p;
}

int esperar_filho(pid_t p) {
    int st = 0;
    ::waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST_F(EventoNomeadoTeste, SinalDeOutroProcessoAcordaTodosQueEsperam) {
    // The first to open it creates it not set.
    auto e = EventoNomeado::abrir(EVENTO);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->sinalizado());
    int pronto[2];
    ASSERT_EQ(::pipe(pronto), 0);
    std::vector<pid_t> filhos;
    for (int i = 0; i < 2; ++i) {
        filhos.push_back(filho([&] {
            auto ev = EventoNomeado::abrir(EVENTO);
            if (!ev)
                return 10;
            char c = 1;
            if (::write(pronto[1], &c, 1) != 1)
                return 11;
            auto r = ev->esperar();
            return r && *r ? 0 : 12;
        }));
    }
    for (int i = 0; i < 2; ++i) {
        char c;
        ASSERT_EQ(::read(pronto[0], &c, 1), 1);
    }
    ASSERT_TRUE(e->sinalizar());
    for (auto p : filhos)
        EXPECT_EQ(esperar_filho(p), 0);
    // Manual reset: it stays set for later waiters until reset.
    EXPECT_TRUE(e->sinalizado());
    auto r = EventoNomeado::abrir(EVENTO)->esperar();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    ASSERT_TRUE(e->reiniciar());
    EXPECT_FALSE(EventoNomeado::abrir(EVENTO)->sinalizado());
    ::close(pronto[0]);
    ::close(pronto[1]);
}

TEST_F(EventoNomeadoTeste, EsperaCanceladaTerminaSemSinal) {
    auto e = EventoNomeado::abrir(EVENTO);
    ASSERT_TRUE(e);
    e->cancelar();
    auto r = e->esperar();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

TEST_F(EventoNomeadoTeste, TresJanelasExtrasDisputamDuasVagas) {
    auto vaga = [] {
        for (int n : {1, 2})
            if (adquirir_mutex_nomeado("Local\\telvix-atender-" + std::to_string(n)))
                return n;
        return 0;
    };
    EXPECT_FALSE(mutex_nomeado_em_uso("Local\\telvix-atender-1"));
    EXPECT_FALSE(mutex_nomeado_em_uso("Local\\telvix-atender-2"));
    // Each child takes a slot, reports it and holds it until told to end.
    int relatorio[2], fim[2];
    ASSERT_EQ(::pipe(relatorio), 0);
    ASSERT_EQ(::pipe(fim), 0);
    std::vector<pid_t> filhos;
    std::multiset<int> vagas;
    for (int i = 0; i < 3; ++i) {
        filhos.push_back(filho([&] {
            ::close(fim[1]);  // only the parent keeps the end that releases the children
            char v = static_cast<char>(vaga());
            if (::write(relatorio[1], &v, 1) != 1)
                return 1;
            char c;
            return ::read(fim[0], &c, 1) >= 0 ? 0 : 1;
        }));
        char v;
        ASSERT_EQ(::read(relatorio[0], &v, 1), 1);
        vagas.insert(v);
    }
    EXPECT_EQ(vagas, (std::multiset<int>{0, 1, 2}));
    EXPECT_TRUE(mutex_nomeado_em_uso("Local\\telvix-atender-1"));
    EXPECT_TRUE(mutex_nomeado_em_uso("Local\\telvix-atender-2"));
    ::close(fim[1]);
    for (auto p : filhos)
        EXPECT_EQ(esperar_filho(p), 0);
    // The owners are gone: both slots are free again, and probing leaves nothing held.
    EXPECT_FALSE(mutex_nomeado_em_uso("Local\\telvix-atender-1"));
    EXPECT_FALSE(mutex_nomeado_em_uso("Local\\telvix-atender-2"));
    EXPECT_FALSE(mutex_nomeado_em_uso("Local\\telvix-atender-1"));
    // A slot freed by its owner is taken again by the next window, the lowest first.
    auto p = filho([&] { return vaga(); });
    EXPECT_EQ(esperar_filho(p), 1);
    ::close(relatorio[0]);
    ::close(relatorio[1]);
    ::close(fim[0]);
}
