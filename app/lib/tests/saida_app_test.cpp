// Leaving the program with live support sessions: every session is told to end and waited for
// (within the limit) before the program goes on, and whatever still holds the capture is
// stopped before the exit tears the libraries down.
#include "lib/saida_app.hpp"
#include "lib/estado_app.hpp"
#include "lib/identificadores.hpp"
#include "pipeline/tests/apoio_pipeline.hpp"
#include "pipeline_compartilhado/pipeline_compartilhado.hpp"

#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;

namespace {

// A capture that runs until it is told to stop.
struct Captura {
    Runtime rt{1, 1};
    pipeline::teste::RelogioManual relogio;
    pipeline::teste::TelemetriaGravada telemetria;
    std::atomic<bool> rodando{false};

    pipeline::InscricaoPipeline inscrever(std::string sessao) {
        pipeline::AmbientePipeline a;
        a.executor = rt.executor();
        a.servicos.agora = [this] { return relogio.agora(); };
        a.servicos.telemetria = telemetria.enviar();
        a.motor = [this](pipeline::CanaisMotor& canais,
                         const pipeline::ServicosMotor&) -> pipeline::ResultadoMotor {
            rodando = true;
            while (!canais.controles->parar.load())
                std::this_thread::sleep_for(5ms);
            rodando = false;
            return {};
        };
        auto r = pipeline::inscrever_no_pipeline(a, {std::move(sessao), 0, 3'000'000, 30}, "A");
        EXPECT_TRUE(r);
        return std::move(*r);
    }
};

// A host session that does not end on its own: it ends only when told to, and its own end
// takes `fim` (it leaves the capture last). With `surda` it never hears the request.
class SessaoFalsa {
  public:
    SessaoFalsa(EstadoApp& estado, Captura& captura, std::chrono::milliseconds fim,
                bool surda = false) {
        auto [tx, rx] = criar_fila_mensagens_host();
        auto id = novo_uuid_v4();
        {
            auto g = estado.hosts.hosts.travar();
            EXPECT_TRUE(registrar_host(*g, id, std::move(tx)));
        }
        auto inscricao =
            std::make_shared<pipeline::InscricaoPipeline>(captura.inscrever(texto_uuid(id)));
        thread_ = std::thread([this, rx = std::move(rx), inscricao, fim, surda]() mutable {
            while (!sair_.load()) {
                if (rx.recv_bloqueante_por(10ms) && !surda) {
                    std::this_thread::sleep_for(fim);
                    inscricao.reset();
                    encerrada_ = true;
                    return;  // the inbox closes with the session
                }
            }
        });
    }
    ~SessaoFalsa() {
        sair_ = true;
        thread_.join();
    }
    bool encerrada() const { return encerrada_.load(); }

  private:
    std::atomic<bool> sair_{false};
    std::atomic<bool> encerrada_{false};
    std::thread thread_;
};

template <class F>
bool esperar_ate(F pronto) {
    const auto fim = std::chrono::steady_clock::now() + 10s;
    while (!pronto()) {
        if (std::chrono::steady_clock::now() > fim)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST(SaidaApp, EsperaOsAtendimentosTerminaremEParaACaptura) {
    EstadoApp estado;
    Captura captura;
    SessaoFalsa lenta(estado, captura, 400ms);
    SessaoFalsa outra(estado, captura, 50ms);
    ASSERT_TRUE(pipeline::pipeline_compartilhado_ativo());

    encerrar_para_sair(estado, {10s, 100ms, 5s});
    EXPECT_TRUE(lenta.encerrada()) << "left before the session ended";
    EXPECT_TRUE(outra.encerrada());
    EXPECT_FALSE(captura.rodando.load());
}

// A session that does not answer holds the exit only up to the limit, and the capture it still
// holds is stopped all the same.
TEST(SaidaApp, AtendimentoQueNaoTerminaSeguraASaidaSoAteOLimiteEACapturaPara) {
    EstadoApp estado;
    Captura captura;
    SessaoFalsa surda(estado, captura, 0ms, true);
    ASSERT_TRUE(esperar_ate([&] { return captura.rodando.load(); }));

    const auto inicio = std::chrono::steady_clock::now();
    encerrar_para_sair(estado, {300ms, 100ms, 5s});
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 300ms);
    EXPECT_FALSE(surda.encerrada());
    EXPECT_FALSE(captura.rodando.load()) << "the capture still runs at the exit";
}
