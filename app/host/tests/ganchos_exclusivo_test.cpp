// Exclusive control, the administrator helper and the agent's paste as a live session meets
// them: through the whole hook chain, with the lock thread and the session's injector running
// on fake devices and a fake helper.
#include "host/ganchos_exclusivo.hpp"
#include "trava/tests/entrada_falsa.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace telvix;
using namespace telvix::app;
using nlohmann::json;
namespace asio = boost::asio;
using teste::Diario;

namespace {

std::string texto_tecla(std::uint16_t scancode) {
    char b[16];
    std::snprintf(b, sizeof b, "tecla %x", static_cast<unsigned>(scancode));
    return b;
}

struct SaidaFalsa final : input::SaidaInput {
    std::shared_ptr<Diario> diario;
    input::DesktopVirtual desktop_virtual() override { return {0, 0, 1920, 1080}; }
    std::uint32_t enviar(std::span<const input::EventoInput> eventos) override {
        for (const auto& e : eventos)
            if (auto* t = std::get_if<input::EventoTeclado>(&e))
                diario->anotar(texto_tecla(t->scancode));
        return static_cast<std::uint32_t>(eventos.size());
    }
};

struct BloqueioFalso final : input::BloqueioEntrada {
    std::shared_ptr<Diario> diario;
    std::uint32_t bloquear() override {
        diario->anotar("bloquear");
        return 0;
    }
    void desbloquear() override { diario->anotar("desbloquear"); }
    bool desktop_entrada_acessivel() override { return true; }
};

const std::vector<std::string> CTRL_V{"tecla 1d", "tecla 2f", "tecla 2f", "tecla 1d"};

template <class F>
bool esperar_ate(F f) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
        if (std::chrono::steady_clock::now() > limite)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class GanchosExclusivoTeste : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [tx, rx] = criar_fila<ConclusaoSessao>(16);
        conclusoes_ = std::move(rx);
        ContextoSessao ctx;
        ctx.session_id = *ler_uuid("6f1c2a9e-4b3d-4e8f-9a0b-1c2d3e4f5a6b");
        ctx.relogio = &relogio_;
        ctx.transporte = std::make_shared<transport::SessaoTransporte>();
        ctx.enviar_controle = [this](std::string t) -> asio::awaitable<bool> {
            agente_.push_back(json::parse(t));
            co_return true;
        };
        ctx.telemetria = [](std::string_view, json) {};
        ctx.emitir = [this](std::string_view e, const json&) { pagina_.emplace_back(e); };
        auto ret = std::make_shared<RetanguloCompartilhado>();
        ret->gravar(captura::Retangulo{0, 0, 1920, 1080});
        ctx.retangulo_monitor = ret;
        ctx.conclusoes = tx;
        id_ = ctx.session_id;

        ServicosExclusivo e;
        e.executor = io_.get_executor();
        e.iniciar_trava = [this](std::optional<input::RetanguloMonitor> m) {
            ++travas_iniciadas_;
            DependenciasTrava d;
            d.criar_bloqueio = [this] {
                auto b = std::make_unique<BloqueioFalso>();
                b->diario = trava_;
                return b;
            };
            d.criar_saida = [this] {
                auto s = std::make_shared<SaidaFalsa>();
                s->diario = trava_;
                return s;
            };
            d.relogio = &relogio_;
            d.espera_comando = std::chrono::milliseconds(5);
            return iniciar_trava(m, std::move(d));
        };
        e.iniciar_ajudante = [this](std::string sessao, input::RetanguloMonitor m,
                                    Remetente<bool> resultado) {
            ajudante_sessao_ = sessao;
            ajudante_monitor_ = m;
            resultado_ = std::move(resultado);
            auto [tx, rx] = criar_fila<RegistroAjudante>(CAPACIDADE_REGISTROS_AJUDANTE);
            registros_ = std::move(rx);
            return std::move(tx);
        };
        e.desktop_entrada_acessivel = [] { return true; };
        e.janela_no_topo = [this] { pagina_.emplace_back("no_topo"); };
        e.marcar_pedido_admin = [this](const Uuid& s) { pedidos_admin_.push_back(s); };

        ServicosArquivos a;
        a.bloqueante = [](std::string, std::function<void()> f) { f(); };
        a.iniciar_recepcao = [](std::shared_ptr<AndamentoRecepcao>, std::function<void()> f) {
            f();
            return true;
        };
        a.gravar_clipboard = [](const std::string&) { return true; };
        g_ = montar_ganchos_sessao(
            ctx,
            [this]() -> std::shared_ptr<input::SaidaInput> {
                auto s = std::make_shared<SaidaFalsa>();
                s->diario = host_;
                return s;
            },
            std::move(e), std::move(a));
    }
    void TearDown() override {
        if (g_)
            g_->encerrar();
    }

    template <class F>
    void rodar(F f) {
        auto fim = asio::co_spawn(io_, std::move(f), asio::use_future);
        while (fim.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            io_.restart();  // a run that found no work left the context stopped
            io_.run_one_for(std::chrono::milliseconds(5));
        }
    }
    void controle(const char* texto) {
        auto m = *ler_mensagem_controle(texto);
        rodar([&]() -> asio::awaitable<void> { co_await g_->controle(m); });
    }
    void tick() {
        rodar([&]() -> asio::awaitable<void> { co_await g_->tick(relogio_.agora()); });
    }
    void tecla(std::uint16_t scancode) {
        transport::ItemInput item{
            std::chrono::steady_clock::now(),
            input_proto::codificar_mensagem_input(input_proto::Key{scancode, true, false})};
        rodar([&]() -> asio::awaitable<void> { co_await g_->input(item); });
    }
    // Runs the outcomes the session's loop would run, once the first one arrived.
    void rodar_conclusoes() {
        std::optional<ConclusaoSessao> c;
        ASSERT_TRUE(esperar_ate([&] {
            io_.restart();
            io_.poll();
            c = conclusoes_.try_recv();
            return c.has_value();
        }));
        do {
            rodar([&]() -> asio::awaitable<void> { co_await (*c)(); });
        } while ((c = conclusoes_.try_recv()));
    }
    std::vector<std::string> tipos_agente() const {
        std::vector<std::string> r;
        for (const auto& m : agente_)
            r.push_back(m["t"].get<std::string>());
        return r;
    }
    bool agente_recebeu(const json& m) const {
        return std::find(agente_.begin(), agente_.end(), m) != agente_.end();
    }

    asio::io_context io_;
    RelogioFalso relogio_;
    Uuid id_{};
    std::vector<json> agente_;
    std::vector<std::string> pagina_;
    std::shared_ptr<Diario> trava_ = std::make_shared<Diario>();
    std::shared_ptr<Diario> host_ = std::make_shared<Diario>();
    int travas_iniciadas_ = 0;
    std::string ajudante_sessao_;
    std::optional<input::RetanguloMonitor> ajudante_monitor_;
    Remetente<bool> resultado_;
    Receptor<RegistroAjudante> registros_;
    std::vector<Uuid> pedidos_admin_;
    Receptor<ConclusaoSessao> conclusoes_;
    std::shared_ptr<GanchosSessao> g_;
};

TEST_F(GanchosExclusivoTeste, TravaArmaPassaInputEColarMantemComPulsoECaiSemEle) {
    controle(R"({"t":"exclusivo","on":true})");
    ASSERT_EQ(travas_iniciadas_, 1);
    EXPECT_TRUE(agente_recebeu({{"t", "exclusivo"}, {"on", true}}));
    EXPECT_EQ(pagina_, std::vector<std::string>{"telvix:trava_inicio"});

    // The agent's keys and the paste go to the lock thread, not the session's injector.
    tecla(0x1E);
    controle(R"({"t":"clip","texto":"ola","colar":true})");
    const std::vector<std::string> na_trava{"bloquear", "tecla 1e", "tecla 1d",
                                            "tecla 2f", "tecla 2f", "tecla 1d"};
    ASSERT_TRUE(esperar_ate([&] { return trava_->copia().size() >= na_trava.size(); }));
    EXPECT_EQ(trava_->copia(), na_trava);

    // A heartbeat at 9 s keeps the lock past 10 s; the key behind it shows it was taken.
    relogio_.avancar(std::chrono::seconds(9));
    controle(R"({"t":"pulso"})");
    tecla(0x30);
    ASSERT_TRUE(esperar_ate([&] { return trava_->copia().size() > na_trava.size(); }));
    relogio_.avancar(std::chrono::seconds(9));
    tick();
    EXPECT_FALSE(agente_recebeu({{"t", "exclusivo_caiu"}, {"motivo", "pulso_ausente"}}));

    relogio_.avancar(std::chrono::seconds(1));
    ASSERT_TRUE(esperar_ate([&] {
        tick();
        return agente_recebeu({{"t", "exclusivo_caiu"}, {"motivo", "pulso_ausente"}});
    }));
    EXPECT_EQ(pagina_.back(), "telvix:trava_fim");
    EXPECT_EQ(trava_->copia().back(), "desbloquear");
    EXPECT_TRUE(host_->copia().empty());
}

TEST_F(GanchosExclusivoTeste, FimDaSessaoLiberaATrava) {
    controle(R"({"t":"exclusivo","on":true})");
    ASSERT_EQ(pagina_, std::vector<std::string>{"telvix:trava_inicio"});
    g_->encerrar();
    EXPECT_EQ(pagina_.back(), "telvix:trava_fim");
    EXPECT_EQ(trava_->copia(), (std::vector<std::string>{"bloquear", "desbloquear"}));
}

TEST_F(GanchosExclusivoTeste, PedidoAdminChegaAPaginaERespostaIniciaOAjudante) {
    controle(R"({"t":"solicitar_admin"})");
    EXPECT_EQ(pagina_, (std::vector<std::string>{"no_topo", "telvix:pedido_admin"}));
    EXPECT_EQ(pedidos_admin_, std::vector<Uuid>{id_});

    rodar([&]() -> asio::awaitable<void> { co_await g_->responder_admin(true); });
    EXPECT_EQ(tipos_agente(), std::vector<std::string>{"admin_uac"});
    EXPECT_EQ(ajudante_sessao_, texto_uuid(id_));
    EXPECT_EQ(ajudante_monitor_, (input::RetanguloMonitor{0, 0, 1920, 1080}));

    // The helper's outcome comes back on the session's loop.
    ASSERT_TRUE(resultado_.try_send(true));
    rodar_conclusoes();
    EXPECT_EQ(tipos_agente(), (std::vector<std::string>{"admin_uac", "admin_ativo"}));

    // With the helper up, the paste goes to it as four input records.
    controle(R"({"t":"clip","texto":"ola","colar":true})");
    std::vector<input_proto::MensagemInput> recebidas;
    while (auto r = registros_.try_recv()) {
        ASSERT_EQ(r->tipo, static_cast<std::uint8_t>(TipoRegistroAjudante::Input));
        recebidas.push_back(*input_proto::decodificar_mensagem_input(r->dados));
    }
    const auto colar = sequencia_colar();
    EXPECT_EQ(recebidas, std::vector<input_proto::MensagemInput>(colar.begin(), colar.end()));
    g_->encerrar();
    EXPECT_TRUE(host_->copia().empty());
}

TEST_F(GanchosExclusivoTeste, ElevacaoQueFalhaOuSemRespostaEAvisada) {
    rodar([&]() -> asio::awaitable<void> { co_await g_->responder_admin(true); });
    resultado_ = {};  // the link ended without a word
    rodar_conclusoes();
    EXPECT_EQ(tipos_agente(), (std::vector<std::string>{"admin_uac", "admin_recusado"}));
}

TEST_F(GanchosExclusivoTeste, ColarSemTravaNemAjudanteVaiAoInjetorDaSessao) {
    controle(R"({"t":"clip","texto":"ola","colar":true})");
    g_->encerrar();  // waits for the injection thread
    g_.reset();
    EXPECT_EQ(host_->copia(), CTRL_V);
}

// A lock that dropped itself is not taken down by a paste: the keys go to the session's own
// injector and the next tick tells both sides, as it would without the paste.
TEST_F(GanchosExclusivoTeste, ColarComATravaMortaUsaOInjetorDaSessaoEDeixaATravaParaOTick) {
    controle(R"({"t":"exclusivo","on":true})");
    relogio_.avancar(std::chrono::seconds(10));  // no heartbeat: the lock ends by itself
    ASSERT_TRUE(esperar_ate([&] { return trava_->copia().back() == "desbloquear"; }));

    controle(R"({"t":"clip","texto":"ola","colar":true})");
    ASSERT_TRUE(esperar_ate([&] { return host_->copia().size() == CTRL_V.size(); }));
    EXPECT_EQ(host_->copia(), CTRL_V);
    EXPECT_FALSE(agente_recebeu({{"t", "exclusivo_caiu"}, {"motivo", "pulso_ausente"}}));
    EXPECT_EQ(pagina_, std::vector<std::string>{"telvix:trava_inicio"});

    tick();
    EXPECT_TRUE(agente_recebeu({{"t", "exclusivo_caiu"}, {"motivo", "pulso_ausente"}}));
    EXPECT_EQ(pagina_.back(), "telvix:trava_fim");
}

// A helper link that does not take the paste keeps its place: the keys go to the session's
// own injector and administrator access stays on.
TEST_F(GanchosExclusivoTeste, ColarQueOAjudanteNaoAceitaUsaOInjetorDaSessaoEMantemOAdmin) {
    rodar([&]() -> asio::awaitable<void> { co_await g_->responder_admin(true); });
    ASSERT_TRUE(resultado_.try_send(true));
    rodar_conclusoes();
    ASSERT_EQ(tipos_agente(), (std::vector<std::string>{"admin_uac", "admin_ativo"}));
    registros_.close();  // the link's task no longer takes records

    controle(R"({"t":"clip","texto":"ola","colar":true})");
    ASSERT_TRUE(esperar_ate([&] { return host_->copia().size() == CTRL_V.size(); }));
    EXPECT_EQ(host_->copia(), CTRL_V);
    controle(R"({"t":"solicitar_admin"})");
    EXPECT_EQ(tipos_agente(),
              (std::vector<std::string>{"admin_uac", "admin_ativo", "admin_ativo"}));
}

}  // namespace
