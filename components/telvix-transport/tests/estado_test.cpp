// Connection states, the key-frame requests and the silent viewer.
#include "apoio/sessao_teste.hpp"

using namespace telvix;
using namespace telvix::transport;
using namespace telvix::transport::teste;
using E = EstadoConexaoTransporte;

using Estados = SessaoTeste;

// Seven peer states go in and seven codes come out in the same order. Novo and Conectando both
// become Outro yet stay two separate entries, and the second Conectado is reported again.
TEST_F(Estados, CadaMudancaViraUmCodigo) {
    for (auto e :
         {EstadoPar::Novo, EstadoPar::Conectando, EstadoPar::Conectado, EstadoPar::Desconectado,
          EstadoPar::Conectado, EstadoPar::Falhou, EstadoPar::Fechado})
        conexao->obs.ao_estado(e);
    EXPECT_EQ(estados(), (std::vector<E>{E::Outro, E::Outro, E::Conectado, E::Desconectado,
                                         E::Conectado, E::Falhou, E::Fechado}));
}

TEST_F(Estados, OUltimoEstadoNuncaSePerdeAtrasDeUmaEnxurrada) {
    // Even i sends Desconectado and odd i Conectado, with nothing reading the queue meanwhile. If
    // the first 16 entries keep their order, entry 0 is Desconectado and entry 15 is Conectado.
    for (int i = 0; i < 40; ++i)
        conexao->obs.ao_estado(i % 2 ? EstadoPar::Conectado : EstadoPar::Desconectado);
    // The queue is already full here, so Fechado can survive only in the merged latest state. That
    // state is the extra entry behind the capacity + 1 expected below.
    conexao->obs.ao_estado(EstadoPar::Fechado);
    auto lidos = estados();
    // 16 fit; what came after while the queue was full merges into the latest state
    ASSERT_GE(lidos.size(), CAPACIDADE_FILA_ESTADO + 1);
    EXPECT_EQ(lidos.back(), E::Fechado);
    EXPECT_EQ(lidos[0], E::Desconectado);
    EXPECT_EQ(lidos[15], E::Conectado);
}

TEST_F(Estados, ConectarPedeUmKeyframe) {
    // The flag has to stay down while connecting and rise on Conectado, when there is a viewer to
    // decode the frame.
    conexao->obs.ao_estado(EstadoPar::Conectando);
    EXPECT_FALSE(keyframe->load());
    conexao->obs.ao_estado(EstadoPar::Conectado);
    EXPECT_TRUE(keyframe->load());
}

TEST_F(Estados, PliDoViewerPedeKeyframeEFirNao) {
    // compound packet: receiver report (201), then a FIR (206, format 4)
    std::vector<std::uint8_t> rr_fir{0x80, 201, 0, 1, 0, 0, 0, 1, 0x84, 206, 0, 4, 0, 0,
                                     0,    1,   0, 0, 0, 2, 0, 0, 0,    2,   0, 0, 0, 0};
    // FIR and PLI share packet type 206; the low five bits of the first byte tell them apart: 0x84
    // is format 4 and 0x81 format 1. The receiver report in front forces the reader to step over
    // one packet first.
    conexao->obs.ao_rtcp(rr_fir);
    girar();
    EXPECT_FALSE(keyframe->load());
    std::vector<std::uint8_t> pli{0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
    conexao->obs.ao_rtcp(pli);
    girar();
    EXPECT_TRUE(keyframe->load());
}

TEST_F(Estados, ViewerCaladoPassaPorDesconectadoEVoltaAoFalar) {
    auto controle = conexao->abrir("control");
    conexao->obs.ao_estado(EstadoPar::Conectado);
    EXPECT_EQ(estados(), std::vector<E>{E::Conectado});
    // Connecting has already raised the flag. It is cleared so that the last check proves the
    // viewer's return raised it again.
    keyframe->store(false);

    // Each round ends with a message, so the silence is counted from second 9, not from the
    // connection.
    for (int i = 0; i < 9; ++i) {
        relogio.avancar(std::chrono::seconds(1));
        girar();
        controle->receber("{\"t\":\"perf_feedback\"}");  // the page speaks every second
    }
    relogio.avancar(std::chrono::seconds(9));
    girar();
    EXPECT_TRUE(estados().empty());  // 9 s of silence: still within the bound

    // Silence now adds up to 9 + 2 = 11 s and crosses the bound, although the stack reported no
    // change of state.
    relogio.avancar(std::chrono::seconds(2));
    girar();
    EXPECT_EQ(estados(), std::vector<E>{E::Desconectado});
    relogio.avancar(std::chrono::seconds(30));
    girar();
    EXPECT_TRUE(estados().empty());  // reported once
    EXPECT_EQ(log_.contar("viewer em silêncio; conexão tratada como desconectada"), 1u);

    // No ao_estado call follows: the RTCP alone makes the session report Conectado again and ask
    // for a key frame, since the viewer may have missed frames while silent.
    conexao->obs.ao_rtcp({0x80, 201, 0, 1, 0, 0, 0, 1});  // RTCP counts as the viewer speaking
    relogio.avancar(std::chrono::seconds(1));
    girar();
    EXPECT_EQ(estados(), std::vector<E>{E::Conectado});
    EXPECT_TRUE(keyframe->load());
}

// Silence counts only between Conectado and Desconectado. A minute before the connection and a
// minute after its loss add no code to the two fed in here.
TEST_F(Estados, SemConexaoOSilencioNaoConta) {
    relogio.avancar(std::chrono::seconds(60));
    girar();
    EXPECT_TRUE(estados().empty());
    conexao->obs.ao_estado(EstadoPar::Conectado);
    conexao->obs.ao_estado(EstadoPar::Desconectado);
    relogio.avancar(std::chrono::seconds(60));
    girar();
    EXPECT_EQ(estados(), (std::vector<E>{E::Conectado, E::Desconectado}));
}

TEST_F(Estados, FecharSoltaOsHandlersEAsFilasTerminam) {
    // This Conectado is read out right away, so no entry is left waiting in the state queue when
    // its end is checked.
    conexao->obs.ao_estado(EstadoPar::Conectado);
    (void)estados();
    rodar(s->fechar());
    EXPECT_TRUE(conexao->fechada);
    girar();
    EXPECT_TRUE(s->fila_ice_sessao.terminou());
    EXPECT_TRUE(s->fila_input_sessao.terminou());
    EXPECT_TRUE(s->fila_estado_sessao.terminou());
    EXPECT_TRUE(s->fila_controle_sessao.terminou());
    EXPECT_TRUE(s->fila_arquivo_sessao.terminou());
}

// Relay only: the end of gathering without a relay candidate means the connection can never
// come up (the relay refused the credentials or did not answer).
class EstadosSoRelay : public SessaoTeste {
  protected:
    void SetUp() override {
        // Set before the base SetUp(), so that the session prepared there is already relay only.
        forcar_relay = true;
        SessaoTeste::SetUp();
    }
};

TEST_F(EstadosSoRelay, ColetaSemCandidatoRelayViraSemRelay) {
    // nullopt marks the end of gathering. With no candidate before it, the session reports
    // SemRelay and logs the reason once.
    conexao->obs.ao_candidato(std::nullopt);
    EXPECT_EQ(estados(), std::vector<E>{E::SemRelay});
    EXPECT_EQ(log_.contar("nenhum candidato relay"), 1u);
}

TEST_F(EstadosSoRelay, UmCandidatoDeHostNaoBasta) {
    // a host candidate that carries "relay" elsewhere is not a relay candidate
    conexao->obs.ao_candidato("1 1 UDP 2130706431 10.0.0.9 5000 typ host generation relay");
    conexao->obs.ao_candidato(std::nullopt);
    EXPECT_EQ(estados(), std::vector<E>{E::SemRelay});
}

TEST_F(EstadosSoRelay, ColetaComCandidatoRelayNaoDizNada) {
    // Here the word after "typ" is relay, which is what counts, so the end of gathering brings
    // neither a state nor a log line.
    conexao->obs.ao_candidato(
        "2 1 UDP 16777215 10.77.0.2 45001 typ relay raddr 10.77.0.1 rport 5000");
    conexao->obs.ao_candidato(std::nullopt);
    EXPECT_TRUE(estados().empty());
    EXPECT_EQ(log_.contar("nenhum candidato relay"), 0u);
}

// This uses the plain fixture, without forcar_relay: the same empty gathering that gives SemRelay
// above is no verdict here.
TEST_F(Estados, SemRelayForcadoAColetaVaziaNaoDizNada) {
    conexao->obs.ao_candidato(std::nullopt);
    EXPECT_TRUE(estados().empty());
}
