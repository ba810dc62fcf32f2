#include "host/sessao_host.hpp"
#include "host/ganchos_exclusivo.hpp"
#include "host/ganchos_host.hpp"
#include "host/tests/sessao_host_apoio.hpp"
#include "lib/identificadores.hpp"
#include "transferencia/quadros.hpp"
#include "trava/tests/entrada_falsa.hpp"

#include <telvix/core/input_proto.hpp>
#include <telvix/transport/sessao_transporte.hpp>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace telvix::app::teste {
namespace {

struct SessaoHostTeste : ::testing::Test {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> trabalho{io.get_executor()};
    std::vector<std::thread> threads;
    RelogioFalso relogio;
    Registro reg;
    MotorFalso motor;
    std::mutex m_monitores;
    std::vector<captura::MonitorCaptura> monitores{monitor("A", 0, {0, 0, 1920, 1080})};
    std::shared_ptr<AmbienteHost> amb = std::make_shared<AmbienteHost>();
    std::mutex m_conexoes;
    std::vector<std::shared_ptr<ConexaoFalsa>> conexoes;
    std::vector<std::shared_ptr<TrilhaFalsa>> trilhas;
    std::optional<transport::ConfigTransporte> config_vista;

    struct Sessao {
        Uuid id{};
        RemetenteHost inbox;
        ReceptorAgente saida;
        Receptor<SinalInicio> sinal;
        std::vector<AgentToServer> mensagens;
        std::optional<AgentToServer> proxima() {
            if (auto m = saida.try_recv())
                mensagens.push_back(*m);
            return mensagens.empty() ? std::nullopt : std::optional(mensagens.back());
        }
        // Reads the outgoing queue until a message of type T arrives.
        template <class T>
        std::optional<T> esperar() {
            std::optional<T> r;
            esperar_ate([&] {
                while (auto m = saida.try_recv()) {
                    mensagens.push_back(*m);
                    if (auto* t = std::get_if<T>(&m->valor))
                        r = *t;
                }
                return r.has_value();
            });
            return r;
        }
    };

    void SetUp() override {
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
        amb->relogio = &relogio;
        amb->executor = io.get_executor();
        amb->listar_monitores =
            [this]() -> captura::ResultadoCaptura<std::vector<captura::MonitorCaptura>> {
            std::lock_guard g(m_monitores);
            return monitores;
        };
        amb->pipeline.executor = io.get_executor();
        amb->pipeline.servicos.telemetria = [](std::string_view, std::optional<std::string>,
                                               nlohmann::json) {};
        amb->pipeline.motor = motor.motor();
        amb->criar_transporte = [this](transport::ConfigTransporte c) {
            config_vista = c;
            auto fabrica = [this](transport::ConfigPilha)
                -> asio::awaitable<transport::ResultadoTransporte<transport::PilhaConstruida>> {
                auto conexao = std::make_shared<ConexaoFalsa>();
                auto trilha = std::make_shared<TrilhaFalsa>();
                {
                    std::lock_guard g(m_conexoes);
                    conexoes.push_back(conexao);
                    trilhas.push_back(trilha);
                }
                co_return transport::PilhaConstruida{conexao, trilha};
            };
            transport::OpcoesSessao op;
            op.relogio = &relogio;
            op.limite_silencio = std::chrono::hours(1);
            return transport::criar_sessao_transporte(std::move(c), fabrica, op);
        };
        amb->emitir = [this](std::string_view n, const nlohmann::json& c) { reg.emitir(n, c); };
        amb->abrir_janela = [] {};
        amb->telemetria = [this](std::string_view n, std::optional<std::string>, nlohmann::json d) {
            reg.tele(n, std::move(d));
        };
        amb->ler_cursor = [] { return std::optional<PontoTela>(PontoTela{10, 10}); };
        amb->processo_elevado = [] { return false; };
        amb->teto_rede = std::make_shared<TetoFalso>();
        amb->ler_variavel = [](const char*) { return std::optional<std::string>(); };
        amb->pipeline_ativo = [] { return pipeline::pipeline_compartilhado_ativo(); };
    }

    void TearDown() override {
        EXPECT_TRUE(esperar_ate([] { return !pipeline::pipeline_compartilhado_ativo(); }));
        trabalho.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    Sessao iniciar(TurnCredentials turn = {}, bool abandonar_sinal = false) {
        Sessao s;
        s.id = *ler_uuid("6f0c7b1e-0a4e-4c1a-9d3b-" +
                         std::to_string(100000000000 + sessoes_iniciadas++));
        auto [tx_i, rx_i] = criar_fila_mensagens_host();
        auto [tx_s, rx_s] = criar_fila_saida_agente();
        auto [tx_sinal, rx_sinal] = criar_sinal_host_iniciado();
        s.inbox = std::move(tx_i);
        s.saida = std::move(rx_s);
        s.sinal = std::move(rx_sinal);
        if (abandonar_sinal)
            s.sinal.close();
        iniciar_sessao_host(
            amb, InicioSessaoHost{std::move(turn), "Agente " + std::to_string(sessoes_iniciadas),
                                  std::move(rx_i), std::move(tx_s), s.id, std::move(tx_sinal)});
        return s;
    }

    std::optional<SinalInicio> sinal(Sessao& s) {
        std::optional<SinalInicio> r;
        esperar_ate([&] { return (r = s.sinal.try_recv()).has_value() || s.sinal.terminou(); });
        return r;
    }

    std::shared_ptr<ConexaoFalsa> conexao(std::size_t i = 0) {
        esperar_ate([&] {
            std::lock_guard g(m_conexoes);
            return conexoes.size() > i;
        });
        std::lock_guard g(m_conexoes);
        return conexoes.at(i);
    }

    // Moves the clock a second at a time, letting the session take each tick.
    void avancar(int segundos) {
        for (int i = 0; i < segundos; ++i) {
            relogio.avancar(1s);
            std::this_thread::sleep_for(15ms);
        }
    }

    std::shared_ptr<CanalFalso> abrir_controle(ConexaoFalsa& c) {
        auto canal = std::make_shared<CanalFalso>("control");
        c.observadores().ao_canal(canal);
        return canal;
    }

    int sessoes_iniciadas = 0;
};

std::string motivo_de(const std::optional<AgentToServer::SessionEnded>& fim) {
    return fim ? fim->reason : "(nenhum)";
}

TEST_F(SessaoHostTeste, SemMonitorAnexadoAInicializacaoFalhaComOTextoFixo) {
    monitores = {monitor("A", 0, {0, 0, 1920, 1080}, false),
                 monitor("B", 1, {1920, 0, 1920, 1080})};
    auto s = iniciar();
    auto r = sinal(s);
    ASSERT_TRUE(r && !r->has_value());
    EXPECT_EQ(r->error().texto, "nenhum monitor anexado disponível");
    EXPECT_EQ(r->error().causa, CausaFalhaInicio::Captura);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "inicializacao_falhou");
    auto fim = reg.telemetria_de("sessao_host_finalizada");
    ASSERT_TRUE(fim);
    EXPECT_EQ(*fim, (nlohmann::json{{"motivo", "inicializacao_falhou"}, {"resultado", "erro"}}));
    EXPECT_EQ(reg.contar(evento::ATEND_ESTADO), 0u);
}

// On a Wayland desktop the first monitor list waits for the person to answer the desktop's
// sharing dialog: the session reads it on the blocking pool, never holding a runtime worker (nor
// whoever started the session there, as the approval that waits for the start's limit).
TEST_F(SessaoHostTeste, AListaDeMonitoresQueEsperaAPessoaNaoOcupaUmTrabalhador) {
    asio::thread_pool bloqueantes(1);
    amb->bloqueantes = bloqueantes.get_executor();
    std::promise<void> resposta;
    std::shared_future<void> respondida = resposta.get_future().share();
    std::atomic<bool> entrou{false}, num_trabalhador{false};
    amb->listar_monitores =
        [&, respondida]() -> captura::ResultadoCaptura<std::vector<captura::MonitorCaptura>> {
        num_trabalhador = io.get_executor().running_in_this_thread();
        entrou = true;
        respondida.wait();
        std::lock_guard g(m_monitores);
        return monitores;
    };
    auto s = iniciar({}, true);
    ASSERT_TRUE(esperar_ate([&] { return entrou.load(); }));
    EXPECT_FALSE(num_trabalhador.load());
    resposta.set_value();
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "aprovacao_cancelada");
    bloqueantes.join();
}

TEST_F(SessaoHostTeste, AprovacaoQueDesistiuFechaAConexaoSemEventos) {
    auto s = iniciar({}, true);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "aprovacao_cancelada");
    EXPECT_TRUE(conexao()->foi_fechada());
    EXPECT_EQ(reg.contar(evento::ATEND_ESTADO), 0u);
    EXPECT_EQ(reg.telemetria_de("sessao_host_finalizada")->at("resultado"), "ok");
}

TEST_F(SessaoHostTeste, CaminhoCompletoDaOfertaAoEncerramento) {
    TurnCredentials turn{{"turn:relay-a:3478?transport=udp"}, "u", "p", 0};
    auto s = iniciar(turn);
    auto r = sinal(s);
    ASSERT_TRUE(r && r->has_value());
    ASSERT_TRUE(config_vista);
    ASSERT_EQ(config_vista->ice_servers.size(), 2u);
    EXPECT_EQ(config_vista->ice_servers[1].username, "u");
    EXPECT_FALSE(config_vista->forcar_relay);
    auto c = conexao();

    // Candidates before the offer wait for the answer; beyond 128 they are dropped.
    for (int i = 0; i < 130; ++i)
        ASSERT_TRUE(s.inbox.send_bloqueante(
            MensagemHost{IceCandidate{"candidate:" + std::to_string(i), "0", 0}}));
    // An offer for another session is ignored.
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0 outra", Uuid{}}}));
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0 oferta", s.id}}));
    auto resposta = s.esperar<AgentToServer::Answer>();
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->sdp, "v=0 resposta");
    EXPECT_EQ(resposta->session_id, s.id);
    ASSERT_TRUE(esperar_ate([&] { return c->candidatos_vistos().size() == 128; }));
    EXPECT_EQ(c->candidatos_vistos().front(), "candidate:0");
    EXPECT_EQ(c->candidatos_vistos().back(), "candidate:127");

    // Local candidates go to the server.
    c->observadores().ao_candidato(std::string("1 1 UDP 2122 10.0.0.2 5000 typ host"));
    auto local = s.esperar<AgentToServer::IceCandidate>();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->candidate.candidate, "candidate:1 1 UDP 2122 10.0.0.2 5000 typ host");

    // Connected: video flows, the page hears "conectado".
    c->estado(transport::EstadoPar::Conectado);
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::ATEND_ESTADO) == 2; }));
    ASSERT_TRUE(esperar_ate([&] { return trilhas.at(0)->quadros.load() > 3; }));

    // The viewer is ready: participants, capabilities and monitors, then the page is told.
    auto canal = abrir_controle(*c);
    canal->receber(R"({"t":"pronto"})");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE_PRONTO) == 1; }));
    EXPECT_TRUE(canal->recebeu(
        R"({"lista":["Agente 1"],"t":"participantes","voce_controla_imagem":true})"));
    EXPECT_TRUE(canal->recebeu(
        R"({"elevado":false,"janela_arquivo":16777216,"pointer":true,"seletor_pasta":true,"t":"capacidades"})"));
    EXPECT_TRUE(canal->recebeu(
        R"({"atual":0,"itens":[{"index":0,"nome":"Tela 1","slot":0}],"t":"monitores"})"));
    // The cursor follows once connected, on its own 66 ms period.
    bool cursor = false;
    for (int i = 0; i < 100 && !cursor; ++i) {
        relogio.avancar(70ms);
        cursor = esperar_ate([&] { return canal->contar_prefixo(R"({"t":"cursor")") > 0; }, 50ms);
    }
    ASSERT_TRUE(cursor);

    // Chat goes to the page unchanged; a monitor slot that does not exist gets no answer.
    canal->receber(R"({"t":"chat","a":1})");
    canal->receber(R"({"t":"monitor","i":5})");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE) == 1; }));
    EXPECT_EQ(canal->contar_prefixo(R"({"i")"), 0u);

    // The client's page sends a text; the reply says it went out.
    auto [tx_r, rx_r] = criar_fila<bool>(1);
    ASSERT_TRUE(s.inbox.send_bloqueante(
        MensagemHost{mensagem_host::EnviarControle{R"({"t":"chat"})", tx_r}}));
    tx_r.reset();
    EXPECT_EQ(rx_r.recv_bloqueante_por(10s), std::optional(true));

    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_TRUE(c->foi_fechada());
    EXPECT_EQ(reg.telemetria_de("sessao_host_finalizada"),
              (nlohmann::json{{"motivo", "encerrar"}, {"resultado", "ok"}}));
    EXPECT_TRUE(esperar_ate([&] { return reg.contar(evento::ATENDIMENTO_FIM) == 1; }));
}

TEST_F(SessaoHostTeste, SemOfertaEncerraDepoisDeMaisDe15s) {
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    avancar(15);
    EXPECT_FALSE(s.proxima().has_value()) << "at exactly 15 s the session goes on";
    avancar(1);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "timeout_offer");
    EXPECT_EQ(reg.telemetria_de("sessao_host_finalizada")->at("resultado"), "erro");
}

TEST_F(SessaoHostTeste, RespostaSemConexaoEncerraDepoisDe20s) {
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
    ASSERT_TRUE(s.esperar<AgentToServer::Answer>());
    avancar(21);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "timeout_conexao");
}

TEST_F(SessaoHostTeste, DesconexaoCurtaSegueEALongaEncerra) {
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    auto c = conexao();
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
    ASSERT_TRUE(s.esperar<AgentToServer::Answer>());
    c->estado(transport::EstadoPar::Conectado);
    c->estado(transport::EstadoPar::Desconectado);
    std::this_thread::sleep_for(30ms);
    avancar(10);
    c->estado(transport::EstadoPar::Conectado);
    std::this_thread::sleep_for(30ms);
    avancar(20);
    EXPECT_FALSE(s.proxima() &&
                 std::holds_alternative<AgentToServer::SessionEnded>(s.proxima()->valor));
    c->estado(transport::EstadoPar::Falhou);  // failed counts as disconnected
    std::this_thread::sleep_for(30ms);
    avancar(26);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "desconectado");
}

TEST_F(SessaoHostTeste, OfertaInvalidaEncerraComAcceptOfferFalhou) {
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"ruim", s.id}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "accept_offer_falhou");
}

TEST_F(SessaoHostTeste, PipelineQueParaEncerraASessao) {
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    motor.encerrar->store(true);
    ASSERT_TRUE(esperar_ate([&] { return motor.terminou->load(); }));
    // The pipeline's thread ends after its engine; the session sees it at a tick. On a loaded
    // machine that can take more than one tick, and the offer's 15 s are never reached.
    std::optional<AgentToServer::SessionEnded> fim;
    for (int i = 0; i < 10 && !fim; ++i) {
        avancar(1);
        std::this_thread::sleep_for(200ms);
        while (auto m = s.saida.try_recv())
            if (auto* t = std::get_if<AgentToServer::SessionEnded>(&m->valor))
                fim = *t;
    }
    ASSERT_TRUE(fim.has_value());
    EXPECT_EQ(motivo_de(fim), "pipeline_encerrou");
}

TEST_F(SessaoHostTeste, FimDoAtendimentoSoQuandoAUltimaSessaoSai) {
    monitores = {monitor("A", 0, {1920, 0, 3840, 1080}), monitor("B", 1, {0, 0, 1920, 1080})};
    auto a = iniciar();
    ASSERT_TRUE(sinal(a));
    auto b = iniciar();
    ASSERT_TRUE(sinal(b));
    auto ca = conexao(0);
    auto canal_a = abrir_controle(*ca);
    canal_a->receber(R"({"t":"pronto"})");
    // The monitor at the origin is captured: slot 1 of the list.
    ASSERT_TRUE(esperar_ate([&] { return canal_a->contar_prefixo(R"({"atual":1,)") == 1; }));
    EXPECT_TRUE(canal_a->recebeu(
        R"({"lista":["Agente 1","Agente 2"],"t":"participantes","voce_controla_imagem":true})"));

    ASSERT_TRUE(a.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    ASSERT_EQ(motivo_de(a.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_EQ(reg.contar(evento::ATENDIMENTO_FIM), 0u);
    ASSERT_TRUE(b.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    ASSERT_EQ(motivo_de(b.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_TRUE(esperar_ate([&] { return reg.contar(evento::ATENDIMENTO_FIM) == 1; }));
}

TEST_F(SessaoHostTeste, CaixaDeEntradaSemRemetentesEncerra) {
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    s.inbox.reset();
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
}

// Records what the session's injector sends; the desktop is two 1920-pixel monitors wide.
struct SaidaGravada final : input::SaidaInput {
    std::mutex m;
    std::vector<input::EventoInput> eventos;
    input::DesktopVirtual desktop_virtual() override { return {0, 0, 3840, 1080}; }
    std::uint32_t enviar(std::span<const input::EventoInput> ev) override {
        std::lock_guard g(m);
        eventos.insert(eventos.end(), ev.begin(), ev.end());
        return static_cast<std::uint32_t>(ev.size());
    }
    std::vector<input::EventoInput> vistos() {
        std::lock_guard g(m);
        return eventos;
    }
};

void enviar_input(CanalFalso& canal, const input_proto::MensagemInput& m) {
    const auto b = input_proto::codificar_mensagem_input(m);
    canal.receber(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

TEST_F(SessaoHostTeste, InputDoAgenteChegaAoInjetorEOQueFicouPressionadoESoltoNoFim) {
    monitores = {monitor("A", 0, {1920, 0, 3840, 1080})};
    auto saida = std::make_shared<SaidaGravada>();
    amb->criar_ganchos = fabrica_ganchos_host([saida] { return saida; });
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    auto c = conexao();
    auto input = std::make_shared<CanalFalso>("input");
    c->observadores().ao_canal(input);
    auto controle = abrir_controle(*c);

    enviar_input(*input, input_proto::MouseMove{0, 0});
    enviar_input(*input, input_proto::Key{0x1D, true, true});  // right Ctrl
    enviar_input(*input, input_proto::MouseButton{0, true});
    input->receber(std::string_view("\x07\x2a\x00\x00\x00", 5));  // latency probe 42
    ASSERT_TRUE(esperar_ate([&] { return saida->vistos().size() == 3; }));
    ASSERT_TRUE(esperar_ate([&] { return controle->contar_prefixo(R"({"seq":42)") == 1; }));
    auto vistos = saida->vistos();
    const auto& mov = std::get<input::EventoMouse>(vistos[0]);
    EXPECT_GE(mov.dx, 32768) << "the move lands on the captured monitor, the right half";
    EXPECT_EQ(std::get<input::EventoTeclado>(vistos[1]).scancode, 0x1D);

    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
    vistos = saida->vistos();
    ASSERT_EQ(vistos.size(), 5u) << "the key and the button are let go at the end";
    auto tecla = std::get<input::EventoTeclado>(vistos[3]);
    EXPECT_EQ(tecla.scancode, 0x1D);
    EXPECT_TRUE(tecla.flags & input::TECLA_SOLTA);
    EXPECT_TRUE(tecla.flags & input::TECLA_EXTENDIDA);
    EXPECT_TRUE(std::holds_alternative<input::EventoMouse>(vistos[4]));
}

// The agent's link goes silent (or drops) while it holds a key and a button: both go up at
// once, long before the session itself ends; a second loss of the link releases nothing twice.
TEST_F(SessaoHostTeste, AtendenteSemConexaoTemTeclasEBotoesSoltosSemEncerrarASessao) {
    auto saida = std::make_shared<SaidaGravada>();
    amb->criar_ganchos = fabrica_ganchos_host([saida] { return saida; });
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    auto c = conexao();
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
    ASSERT_TRUE(s.esperar<AgentToServer::Answer>());
    c->estado(transport::EstadoPar::Conectado);
    auto input = std::make_shared<CanalFalso>("input");
    c->observadores().ao_canal(input);
    enviar_input(*input, input_proto::Key{0x2A, true, false});  // left Shift
    enviar_input(*input, input_proto::MouseButton{1, true});
    ASSERT_TRUE(esperar_ate([&] { return saida->vistos().size() == 2; }));

    c->estado(transport::EstadoPar::Desconectado);
    ASSERT_TRUE(esperar_ate([&] { return saida->vistos().size() == 4; }));
    auto vistos = saida->vistos();
    auto tecla = std::get<input::EventoTeclado>(vistos[2]);
    EXPECT_EQ(tecla.scancode, 0x2A);
    EXPECT_TRUE(tecla.flags & input::TECLA_SOLTA);
    EXPECT_EQ(std::get<input::EventoMouse>(vistos[3]).flags, input::MOUSE_RIGHTUP);
    EXPECT_FALSE(s.proxima() &&
                 std::holds_alternative<AgentToServer::SessionEnded>(s.proxima()->valor))
        << "the session goes on";

    c->estado(transport::EstadoPar::Falhou);
    c->estado(transport::EstadoPar::Conectado);
    enviar_input(*input, input_proto::Key{0x2A, false, false});  // the agent's own key up
    ASSERT_TRUE(esperar_ate([&] { return saida->vistos().size() == 5; }));
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_EQ(saida->vistos().size(), 5u) << "nothing was left to release at the end";
}

// Media only through a relay, and gathering ends without one: the session ends at once with
// its own reason, and the client's page hears that the connection could not be made, after the
// end of the session. A connection that was already up ignores a later gathering.
TEST_F(SessaoHostTeste, RelayRecusadoEncerraNaHoraEAvisaOCliente) {
    amb->ler_variavel = [](const char* n) {
        return std::string_view(n) == "TELVIX_FORCE_RELAY" ? std::optional<std::string>("1")
                                                           : std::nullopt;
    };
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    auto c = conexao();
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
    ASSERT_TRUE(s.esperar<AgentToServer::Answer>());
    c->observadores().ao_candidato(std::nullopt);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "relay_indisponivel");
    EXPECT_EQ(reg.telemetria_de("sessao_host_finalizada")->at("resultado"), "erro");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::ATEND_ERRO) == 1; }));
    const auto nomes = reg.nomes();
    EXPECT_EQ(nomes.back(), std::string(evento::ATEND_ERRO));
    EXPECT_EQ(nomes.at(nomes.size() - 2), std::string(evento::ATENDIMENTO_FIM));
    std::lock_guard g(reg.m);
    EXPECT_EQ(reg.eventos.back().carga,
              "Não foi possível conectar ao suporte. Verifique a conexão com a internet e tente "
              "novamente.");
}

TEST_F(SessaoHostTeste, ConexaoNuncaFeitaAvisaOClienteENormalNao) {
    // 20 s without the connection coming up
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
    ASSERT_TRUE(s.esperar<AgentToServer::Answer>());
    avancar(21);
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "timeout_conexao");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::ATEND_ERRO) == 1; }));

    // a connected session that the client ends says nothing of the kind
    auto t = iniciar();
    ASSERT_TRUE(sinal(t));
    auto c = conexao(1);
    ASSERT_TRUE(t.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", t.id}}));
    ASSERT_TRUE(t.esperar<AgentToServer::Answer>());
    c->estado(transport::EstadoPar::Conectado);
    ASSERT_TRUE(t.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(t.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_EQ(reg.contar(evento::ATEND_ERRO), 1u);
}

// A throttled link seen through the agent's feedback: the live session steps its image down,
// then back up to the base once the link recovers, telling the agent at each change.
TEST_F(SessaoHostTeste, EnlaceEstranguladoFazASessaoDescerEDepoisVoltar) {
    auto saida = std::make_shared<SaidaGravada>();
    amb->criar_ganchos = fabrica_ganchos_host([saida] { return saida; });
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    auto c = conexao();
    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
    ASSERT_TRUE(s.esperar<AgentToServer::Answer>());
    c->estado(transport::EstadoPar::Conectado);
    auto input = std::make_shared<CanalFalso>("input");
    c->observadores().ao_canal(input);
    auto canal = abrir_controle(*c);
    canal->receber(R"({"t":"pronto"})");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE_PRONTO) == 1; }));

    // One second of the session: the agent moves the pointer (the screen is not static), its
    // page reports the link, and a chat line marks that the report was handled.
    std::size_t marcas = 0;
    auto segundo = [&](const std::string& feedback) {
        const auto vistos = saida->vistos().size();
        enviar_input(*input, input_proto::MouseMove{100, 100});
        ASSERT_TRUE(esperar_ate([&] { return saida->vistos().size() > vistos; }));
        canal->receber(feedback);
        canal->receber(R"({"t":"chat"})");
        ++marcas;
        ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE) == marcas; }));
        relogio.avancar(1s);
    };
    auto niveis = [&] {
        std::vector<int> r;
        for (const auto& t : canal->textos())
            if (t.find(R"("t":"imagem_config_auto")") != std::string::npos)
                r.push_back(nlohmann::json::parse(t).at("nivel").get<int>());
        return r;
    };

    const std::string estrangulado =
        R"({"t":"perf_feedback","ativo":true,"via":"direto","buffer_ms":400,"perdidos_delta":4,"rtt_ms":180})";
    const std::string bom =
        R"({"t":"perf_feedback","ativo":true,"via":"direto","buffer_ms":20,"rtt_ms":10})";
    for (int i = 0; i < 20; ++i)
        segundo(estrangulado);
    // the last second's tick is handled on the session's loop, a moment after the clock moved
    ASSERT_TRUE(esperar_ate([&] {
        const auto v = niveis();
        return !v.empty() && v.back() == 5;
    }));
    auto vistos = niveis();
    EXPECT_TRUE(canal->recebeu(
        R"({"altura":0,"bitrate_kbps":360,"fps":5,"nivel":5,"t":"imagem_config_auto"})"));

    for (int i = 0; i < 200 && niveis().back() > 0; ++i)
        segundo(bom);
    vistos = niveis();
    EXPECT_EQ(vistos.back(), 0);
    EXPECT_TRUE(canal->recebeu(
        R"({"altura":0,"bitrate_kbps":3000,"fps":30,"nivel":0,"t":"imagem_config_auto"})"));
    // One level at a time, down to 5 and back to 0. (The test's seconds and the session's
    // ticks are not in lock step: a window may see two reports and the next none, which can
    // hold a step or undo one, so the path is not checked to be strictly monotonic.)
    ASSERT_NE(std::find(vistos.begin(), vistos.end(), 5), vistos.end());
    for (std::size_t i = 1; i < vistos.size(); ++i)
        EXPECT_EQ(std::abs(vistos[i] - vistos[i - 1]), 1) << "step " << i;

    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
}

// ---------------------------------------------------------------------------------------------
// A disk that stops taking what the agent sends.

// The receive tasks of the session's transfers run on threads of their own, each only once
// `liberar` is called: until then the writer is stuck and nothing of the transfer is written.
struct DiscoPreso {
    std::promise<void> liberado;
    std::shared_future<void> sinal = liberado.get_future().share();
    std::mutex m;
    std::vector<std::thread> escritores;
    std::atomic<int> iniciados{0};
    std::atomic<int> terminados{0};
    std::atomic<bool> liberou{false};
    void iniciar(std::function<void()> f) {
        std::lock_guard g(m);
        ++iniciados;
        escritores.emplace_back([this, f = std::move(f), s = sinal] {
            s.wait();
            f();
            ++terminados;
        });
    }
    void liberar() {
        if (!liberou.exchange(true))
            liberado.set_value();
    }
    ~DiscoPreso() {
        liberar();
        std::lock_guard g(m);
        for (auto& t : escritores)
            t.join();
    }
};

// The whole chain of a live session's hooks, with the lock thread and both injectors on fake
// devices and the files written by `disco` into `destino`.
CriarGanchosSessao ganchos_com_disco(DiscoPreso& disco, std::filesystem::path destino,
                                     Relogio& relogio_trava,
                                     std::shared_ptr<telvix::teste::Diario> trava,
                                     std::shared_ptr<telvix::teste::Diario> host,
                                     asio::any_io_executor executor) {
    return [&disco, destino, &relogio_trava, trava, host, executor](ContextoSessao ctx) {
        ServicosExclusivo e;
        e.executor = executor;
        e.iniciar_trava = [&relogio_trava, trava](std::optional<input::RetanguloMonitor> m) {
            DependenciasTrava d;
            d.criar_bloqueio = [trava] {
                auto b = std::make_unique<telvix::teste::BloqueioFalso>();
                b->d = trava;
                return b;
            };
            d.criar_saida = [trava] {
                auto s = std::make_shared<telvix::teste::SaidaFalsa>();
                s->d = trava;
                return s;
            };
            d.relogio = &relogio_trava;
            d.espera_comando = 5ms;
            return iniciar_trava(m, std::move(d));
        };
        e.desktop_entrada_acessivel = [] { return true; };
        e.janela_no_topo = [] {};
        e.marcar_pedido_admin = [](const Uuid&) {};
        ServicosArquivos a;
        a.bloqueante = [&disco](std::string nome, std::function<void()> f) {
            if (nome == "receber_transferencia")
                disco.iniciar(std::move(f));
            else
                std::thread(std::move(f)).detach();
        };
        a.gravar_clipboard = [](const std::string&) { return true; };
        a.destino_atual = [destino] { return std::optional(destino); };
        a.pasta_gravavel = [](const std::filesystem::path&) { return true; };
        return montar_ganchos_sessao(
            ctx,
            [host]() -> std::shared_ptr<input::SaidaInput> {
                auto s = std::make_shared<telvix::teste::SaidaFalsa>();
                s->d = host;
                return s;
            },
            std::move(e), std::move(a));
    };
}

// Three files, each of 300 chunks of 1 KiB with bytes of their own: more frames than the
// transfer's queue holds.
struct EnvioGrande {
    static constexpr std::size_t kChunks = 300;
    static constexpr std::size_t kChunk = 1024;
    std::vector<std::string> nomes{"a.bin", "b.bin", "c.bin"};
    std::string conteudo(std::size_t arquivo) const {
        std::string s(kChunks * kChunk, '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>((i * 7 + arquivo * 131 + i / 977) & 0xFF);
        return s;
    }
    std::vector<std::string> quadros(const std::string& id) const {
        nlohmann::json itens = nlohmann::json::array();
        for (const auto& n : nomes)
            itens.push_back({{"p", n}, {"s", kChunks * kChunk}});
        const nlohmann::json m{{"v", 2}, {"id", id}, {"raiz", "Lote"}, {"itens", itens}};
        std::vector<std::string> r;
        auto montar = [&r](Opcode op, std::string_view payload) {
            const auto b = montar_quadro(op, payload);
            r.emplace_back(b.begin(), b.end());
        };
        montar(Opcode::Manifesto, m.dump());
        for (std::size_t f = 0; f < nomes.size(); ++f) {
            montar(Opcode::NovoItem, nlohmann::json{{"i", f}}.dump());
            const auto dados = conteudo(f);
            for (std::size_t i = 0; i < kChunks; ++i)
                montar(Opcode::Chunk, std::string_view(dados).substr(i * kChunk, kChunk));
            montar(Opcode::FimItem, {});
        }
        montar(Opcode::Commit, {});
        return r;
    }
};

std::string ler_arquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The session's clock, which counts the waits as long as the limit a frame may wait for room
// in its transfer's queue: one starts when the session meets that queue full.
class RelogioEspiao final : public Relogio {
  public:
    explicit RelogioEspiao(RelogioFalso& base) : base_(base) {}
    Instante agora() const override { return base_.agora(); }
    std::chrono::system_clock::time_point agora_sistema() const override {
        return base_.agora_sistema();
    }
    asio::awaitable<void> dormir(Duracao d) override {
        if (d >= LIMITE_ESPERA_FILA_ARQUIVO)
            ++esperas_fila;
        co_await base_.dormir(d);
    }
    std::atomic<int> esperas_fila{0};

  private:
    RelogioFalso& base_;
};

struct DiscoLentoTeste : SessaoHostTeste {
    RelogioEspiao relogio_sessao{relogio};
    DiscoPreso disco;
    std::filesystem::path destino = std::filesystem::temp_directory_path() /
                                    ("telvix-disco-lento-" + texto_uuid(novo_uuid_v4()));
    RelogioFalso relogio_trava;
    std::shared_ptr<telvix::teste::Diario> trava = std::make_shared<telvix::teste::Diario>();
    std::shared_ptr<telvix::teste::Diario> host = std::make_shared<telvix::teste::Diario>();
    std::shared_ptr<CanalFalso> controle, input, arquivo;

    void SetUp() override {
        SessaoHostTeste::SetUp();
        std::filesystem::create_directories(destino);
        amb->relogio = &relogio_sessao;
        amb->criar_ganchos =
            ganchos_com_disco(disco, destino, relogio_trava, trava, host, io.get_executor());
    }
    void TearDown() override {
        SessaoHostTeste::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(destino, ec);
    }

    // A connected session with its three channels open and the client's input locked.
    Sessao conectar() {
        auto s = iniciar();
        EXPECT_TRUE(sinal(s));
        auto c = conexao();
        EXPECT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"v=0", s.id}}));
        EXPECT_TRUE(s.esperar<AgentToServer::Answer>());
        c->estado(transport::EstadoPar::Conectado);
        controle = abrir_controle(*c);
        input = std::make_shared<CanalFalso>("input");
        c->observadores().ao_canal(input);
        arquivo = std::make_shared<CanalFalso>("file");
        c->observadores().ao_canal(arquivo);
        controle->receber(R"({"t":"exclusivo","on":true})");
        EXPECT_TRUE(
            esperar_ate([&] { return controle->recebeu(R"({"on":true,"t":"exclusivo"})"); }));
        return s;
    }

    // The agent sends the whole transfer; the writer is handed its task and stays stuck, and
    // the session meets the transfer's queue full.
    void enviar_transferencia(const EnvioGrande& envio) {
        for (const auto& q : envio.quadros("lote-1"))
            arquivo->receber(q);
        ASSERT_TRUE(esperar_ate([&] { return disco.iniciados.load() == 1; }));
        ASSERT_TRUE(esperar_ate([&] { return reg.contar("telvix:arquivo-inicio") == 1; }));
        ASSERT_TRUE(esperar_ate([&] { return relogio_sessao.esperas_fila.load() == 1; }));
    }

    std::size_t linhas(telvix::teste::Diario& d) { return d.copia().size(); }
};

TEST_F(DiscoLentoTeste, DiscoParadoNaoParaASessaoEOLoteChegaInteiro) {
    auto s = conectar();
    EnvioGrande envio;
    enviar_transferencia(envio);

    // While the disk is stuck, the agent's pointer and keys still reach the locked client.
    const auto antes = linhas(*trava);
    enviar_input(*input, input_proto::MouseMove{100, 100});
    enviar_input(*input, input_proto::Key{0x1E, true, false});
    ASSERT_TRUE(esperar_ate([&] { return linhas(*trava) >= antes + 2; }));

    // The agent's heartbeat reaches the lock: 16 s after it was armed it still holds, since a
    // pulse came at 8 s (the key behind the pulse shows the lock took it).
    relogio_trava.avancar(8s);
    controle->receber(R"({"t":"pulso"})");
    controle->receber(R"({"t":"chat","marca":1})");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE) == 1; }));
    enviar_input(*input, input_proto::Key{0x30, true, false});
    ASSERT_TRUE(esperar_ate([&] { return linhas(*trava) >= antes + 3; }));
    relogio_trava.avancar(8s);
    enviar_input(*input, input_proto::MouseMove{200, 200});
    ASSERT_TRUE(esperar_ate([&] { return linhas(*trava) >= antes + 4; }));
    EXPECT_EQ(controle->contar_prefixo(R"({"motivo")"), 0u) << "the lock never dropped";
    EXPECT_TRUE(host->copia().empty());
    EXPECT_EQ(disco.terminados.load(), 0);

    // The disk catches up: every file is published whole.
    disco.liberar();
    ASSERT_TRUE(esperar_ate([&] { return controle->contar_prefixo(R"({"caminho")") == 1; }, 60s));
    const auto publicado = destino / "Lote";
    EXPECT_TRUE(controle->recebeu(nlohmann::json{
        {"t", "arquivo_resultado"},
        {"id", "lote-1"},
        {"ok", true},
        {"motivo", ""},
        {"itens", 3},
        {"tamanho", 3 * EnvioGrande::kChunks * EnvioGrande::kChunk},
        {"caminho",
         publicado.string()}}.dump()))
        << controle->textos().back();
    for (std::size_t f = 0; f < envio.nomes.size(); ++f)
        EXPECT_TRUE(ler_arquivo(publicado / envio.nomes[f]) == envio.conteudo(f)) << f;

    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
}

TEST_F(DiscoLentoTeste, EncerrarComODiscoParadoEncerraENadaEPublicado) {
    auto s = conectar();
    enviar_transferencia(EnvioGrande{});

    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_EQ(disco.terminados.load(), 0);

    // The writer comes back to a transfer without its commit: nothing half-written remains.
    disco.liberar();
    ASSERT_TRUE(esperar_ate([&] { return disco.terminados.load() == 1; }, 60s));
    EXPECT_TRUE(std::filesystem::is_empty(destino));
}

// However a session ends, nothing of the host keeps its transport: the connection and the
// track are left to the stack alone (here, to the test's own list).
TEST_F(SessaoHostTeste, SessaoTerminadaNaoRetemOTransporte) {
    auto soltos = [this](std::size_t i) {
        std::weak_ptr<ConexaoFalsa> c = conexao(i);
        std::weak_ptr<TrilhaFalsa> t;
        {
            std::lock_guard g(m_conexoes);
            t = trilhas.at(i);
        }
        return esperar_ate([&] { return c.use_count() == 1 && t.use_count() == 1; });
    };

    auto encerrada = iniciar();  // ended by the client
    ASSERT_TRUE(sinal(encerrada));
    conexao(0)->estado(transport::EstadoPar::Conectado);
    abrir_controle(*conexao(0))->receber(R"({"t":"pronto"})");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE_PRONTO) == 1; }));
    ASSERT_TRUE(encerrada.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(encerrada.esperar<AgentToServer::SessionEnded>()), "encerrar");
    EXPECT_TRUE(soltos(0));

    auto recusada = iniciar();  // the offer cannot be answered
    ASSERT_TRUE(sinal(recusada));
    ASSERT_TRUE(
        recusada.inbox.send_bloqueante(MensagemHost{mensagem_host::Offer{"ruim", recusada.id}}));
    EXPECT_EQ(motivo_de(recusada.esperar<AgentToServer::SessionEnded>()), "accept_offer_falhou");
    EXPECT_TRUE(soltos(1));

    auto desistiu = iniciar({}, true);  // the approval gave up before the start
    EXPECT_EQ(motivo_de(desistiu.esperar<AgentToServer::SessionEnded>()), "aprovacao_cancelada");
    EXPECT_TRUE(soltos(2));
}

// The person shared the screen with control left off: the client's window hears it when the
// session starts, the agent once it is ready; when the person allows control, both hear it on
// the next tick, once.
TEST_F(SessaoHostTeste, DesktopSemControleEAvisadoAosDoisLadosEOControleQueChegaTambem) {
    auto permitido = std::make_shared<std::atomic<bool>>(false);
    amb->controle_remoto = [permitido]() -> std::optional<bool> { return permitido->load(); };
    auto avisos = [&] {
        std::vector<nlohmann::json> r;
        std::lock_guard g(reg.m);
        for (const auto& e : reg.eventos)
            if (e.nome == evento::CONTROLE_REMOTO)
                r.push_back(e.carga);
        return r;
    };
    auto s = iniciar();
    ASSERT_TRUE(sinal(s));
    auto c = conexao();
    ASSERT_TRUE(esperar_ate([&] { return avisos().size() == 1; }));
    EXPECT_EQ(avisos(), (std::vector<nlohmann::json>{{{"permitido", false}}}));
    auto canal = abrir_controle(*c);
    canal->receber(R"({"t":"pronto"})");
    ASSERT_TRUE(esperar_ate([&] { return reg.contar(evento::CONTROLE_PRONTO) == 1; }));
    EXPECT_TRUE(canal->recebeu(
        R"({"motivo":"nao_permitido_no_desktop","permitido":false,"t":"controle_remoto"})"));
    avancar(2);
    EXPECT_EQ(canal->contar_prefixo(R"({"motivo":"nao_permitido_no_desktop")"), 1u);

    permitido->store(true);
    avancar(1);
    ASSERT_TRUE(
        esperar_ate([&] { return canal->recebeu(R"({"permitido":true,"t":"controle_remoto"})"); }));
    avancar(2);
    EXPECT_EQ(avisos(),
              (std::vector<nlohmann::json>{{{"permitido", false}}, {{"permitido", true}}}));
    EXPECT_EQ(canal->contar_prefixo(R"({"permitido":true)"), 1u);

    ASSERT_TRUE(s.inbox.send_bloqueante(MensagemHost{mensagem_host::Encerrar{}}));
    EXPECT_EQ(motivo_de(s.esperar<AgentToServer::SessionEnded>()), "encerrar");
}

}  // namespace
}  // namespace telvix::app::teste
