// Receive tasks on threads of their own: however many hang on the disk, the runtime's blocking
// threads stay free; beyond the bound of stuck ones a new transfer is refused, and it is taken
// again once the disk lets one go.
#include "transferencia/linhas_recepcao.hpp"

#include <telvix/core/runtime_compartilhado.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;

namespace {

// Tasks that hang (as a write to a disk that stopped answering) until `soltar`.
struct DiscoParado {
    std::promise<void> liberado;
    std::shared_future<void> sinal = liberado.get_future().share();
    std::atomic<int> rodando{0};
    std::atomic<int> terminadas{0};
    bool solto = false;

    std::function<void()> tarefa(std::shared_ptr<AndamentoRecepcao> a = nullptr) {
        return [this, a, s = sinal] {
            if (a && a->relogio)
                a->ocupado_desde.store(a->relogio->agora().time_since_epoch().count());
            ++rodando;
            s.wait();
            if (a)
                a->ocupado_desde.store(AndamentoRecepcao::LIVRE);
            ++terminadas;
        };
    }
    void soltar() {
        if (!std::exchange(solto, true))
            liberado.set_value();
    }
    ~DiscoParado() { soltar(); }
};

template <class F>
bool esperar_ate(F pronto, std::chrono::milliseconds limite = 10s) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() > fim)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::shared_ptr<AndamentoRecepcao> andamento(const Relogio& relogio) {
    return std::make_shared<AndamentoRecepcao>("t", &relogio);
}

}  // namespace

// Six writes left hanging by sessions that gave up on them: the first four keep their threads,
// the next are refused at once and never run; the program's shared blocking threads are free
// all along. When the disk comes back every thread ends and transfers are taken again.
TEST(LinhasRecepcao, EscritasPresasNaoTomamOsBloqueantesEPassadoOLimiteSaoRecusadas) {
    LinhasRecepcao linhas;
    RelogioFalso relogio;
    DiscoParado disco;
    std::vector<std::shared_ptr<AndamentoRecepcao>> abandonadas;
    for (int i = 0; i < 6; ++i) {
        auto a = andamento(relogio);
        const bool iniciada = linhas.iniciar(a, disco.tarefa(a));
        EXPECT_EQ(iniciada, i < static_cast<int>(LIMITE_RECEPCOES_PRESAS)) << i;
        if (!iniciada)
            continue;
        ASSERT_TRUE(esperar_ate([&] { return disco.rodando.load() == i + 1; }));
        EXPECT_TRUE(a->abandonar());  // the session ended
        abandonadas.push_back(a);
    }
    EXPECT_EQ(linhas.presas(), LIMITE_RECEPCOES_PRESAS);
    EXPECT_EQ(disco.rodando.load(), static_cast<int>(LIMITE_RECEPCOES_PRESAS));

    std::vector<std::future<void>> outras;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_shared<std::promise<void>>();
        outras.push_back(p->get_future());
        runtime_compartilhado().bloqueante("listar_monitores", [p] { p->set_value(); });
    }
    for (auto& f : outras)
        EXPECT_EQ(f.wait_for(5s), std::future_status::ready);

    disco.soltar();
    ASSERT_TRUE(esperar_ate([&] { return linhas.vivas() == 0; }));
    EXPECT_EQ(linhas.presas(), 0u);
    std::promise<void> rodou;
    EXPECT_TRUE(linhas.iniciar(andamento(relogio), [&] { rodou.set_value(); }));
    EXPECT_EQ(rodou.get_future().wait_for(5s), std::future_status::ready);
}

// What counts as stuck: a step that has lasted past the threshold, or the step of a transfer
// given up on; a task waiting for its next frame, or working within the threshold, does not.
TEST(LinhasRecepcao, PresaEOPassoAlemDoLimiarOuAbandonado) {
    LinhasRecepcao linhas(1);
    RelogioFalso relogio;
    DiscoParado disco;

    auto esperando = andamento(relogio);  // not busy: waits for the sender
    ASSERT_TRUE(linhas.iniciar(esperando, disco.tarefa()));
    auto escrevendo = andamento(relogio);
    ASSERT_TRUE(linhas.iniciar(escrevendo, disco.tarefa(escrevendo)));
    ASSERT_TRUE(esperar_ate([&] { return disco.rodando.load() == 2; }));
    relogio.avancar(LIMIAR_RECEPCAO_PRESA);
    EXPECT_EQ(linhas.presas(), 0u);
    EXPECT_TRUE(linhas.iniciar(andamento(relogio), disco.tarefa()));

    relogio.avancar(1ms);
    EXPECT_EQ(linhas.presas(), 1u);
    std::atomic<bool> rodou{false};
    EXPECT_FALSE(linhas.iniciar(andamento(relogio), [&] { rodou = true; }));

    EXPECT_TRUE(esperando->abandonar());  // given up, but not on the disk: not stuck
    EXPECT_EQ(linhas.presas(), 1u);
    EXPECT_EQ(linhas.vivas(), 3u);

    disco.soltar();
    ASSERT_TRUE(esperar_ate([&] { return linhas.vivas() == 0; }));
    EXPECT_FALSE(rodou.load());
}
