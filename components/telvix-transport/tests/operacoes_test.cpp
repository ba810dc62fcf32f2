// What the host session does to its transport session: answer, candidates, control text,
// video, close.
#include "apoio/sessao_teste.hpp"

using namespace telvix;
using namespace telvix::transport;
using namespace telvix::transport::teste;

using Operacoes = SessaoTeste;

TEST_F(Operacoes, AcceptOfferPassaPelosTresPassosEDevolveAResposta) {
    auto r = rodar(s->accept_offer("v=0 oferta"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "v=0 resposta");
    // The order matters to the stack: remote description, answer, local description. The text
    // given to the local step is the same one returned to the caller.
    EXPECT_EQ(conexao->passos,
              (std::vector<std::string>{"remota:v=0 oferta", "resposta", "local:v=0 resposta"}));
}

TEST_F(Operacoes, CadaPassoDeAcceptOfferNomeiaOProprioErro) {
    const std::vector<std::pair<std::string, std::string>> casos{
        {"remota", "set_remote_description"},
        {"resposta", "create_answer"},
        {"local", "set_local_description"}};
    for (const auto& [passo, contexto] : casos) {
        // One session serves all three rounds, so a failed offer must not block the next: the
        // second round has to get past "remota" to fail at "resposta".
        conexao->falhar_em = passo;
        auto r = rodar(s->accept_offer("v=0"));
        ASSERT_FALSE(r.has_value()) << passo;
        EXPECT_EQ(r.error().contexto(), contexto);
    }
}

TEST_F(Operacoes, CandidatoRemotoAntesDaOfertaEhRecusadoComContexto) {
    IceCandidate c{"candidate:1 1 UDP 1 10.0.0.1 9 typ host", std::nullopt, std::nullopt};
    // No offer has been accepted yet, so there is no remote description to attach the candidate
    // to.
    auto r = rodar(s->add_ice_candidate(c));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().contexto(), "add_ice_candidate");
    EXPECT_EQ(r.error().exibicao(), "erro do WebRTC em 'add_ice_candidate': sem descrição remota");
    EXPECT_EQ(r.error().depuracao(),
              "Webrtc { contexto: \"add_ice_candidate\", fonte: ErroWebrtc { mensagem: \"sem "
              "descrição remota\" } }");

    ASSERT_TRUE(rodar(s->accept_offer("v=0")));
    ASSERT_TRUE(rodar(s->add_ice_candidate(c)));
    // One entry, not two: the candidate refused before the offer was not kept for later, so the
    // caller has to send it again.
    ASSERT_EQ(conexao->candidatos.size(), 1u);
    EXPECT_EQ(conexao->candidatos[0], c);  // absent fields stay absent
}

TEST_F(Operacoes, TextoDeControleSoComCanalAbertoEAteUmMiB) {
    // Every refusal in this test is a plain false, whether the channel is missing, not open,
    // closed, or refuses the text itself.
    EXPECT_FALSE(rodar(s->enviar_texto_controle("antes do canal")));
    auto c = conexao->abrir("control");
    c->definir_estado(EstadoCanal::Conectando);
    EXPECT_FALSE(rodar(s->enviar_texto_controle("conectando")));
    c->definir_estado(EstadoCanal::Aberto);
    // The limit is inclusive: exactly LIMITE_MENSAGEM_CONTROLE bytes pass and one byte more does
    // not. The single attempt counted below also shows that the text sent while connecting stopped
    // before the channel.
    EXPECT_TRUE(rodar(s->enviar_texto_controle(std::string(LIMITE_MENSAGEM_CONTROLE, 'x'))));
    EXPECT_FALSE(rodar(s->enviar_texto_controle(std::string(LIMITE_MENSAGEM_CONTROLE + 1, 'x'))));
    EXPECT_EQ(c->tentativas, 1u);  // the oversized text never reached the channel
    c->falhar_envios(true);
    EXPECT_FALSE(rodar(s->enviar_texto_controle("recusado")));
    c->definir_estado(EstadoCanal::Fechado);
    EXPECT_FALSE(rodar(s->enviar_texto_controle("fechado")));
    // A new channel with the same label takes the place of the closed one, and the next text goes
    // to it.
    auto novo = conexao->abrir("control");
    EXPECT_TRUE(rodar(s->enviar_texto_controle("de novo")));
    EXPECT_EQ(novo->enviados, std::vector<std::string>{"de novo"});
    // None of the refusals above writes to the log.
    EXPECT_TRUE(log_.linhas().empty());
}

TEST_F(Operacoes, SendVideoAdiantaORelogioAntesDoQuadroSemCopiar) {
    auto quadro = std::make_shared<const Bytes>(Bytes{0, 0, 0, 1, 0x65});
    ASSERT_TRUE(rodar(s->send_video(quadro, std::chrono::milliseconds(33))));
    // One send_video makes two writes: an advance with the duration and no data, then the frame
    // with duration zero. The clock has thus moved by 33 ms before the frame takes its stamp.
    ASSERT_EQ(trilha->amostras.size(), 2u);
    const auto& avanco = trilha->amostras[0];
    const auto& q = trilha->amostras[1];
    // Either form of "no data" is accepted, a null pointer or an empty buffer.
    EXPECT_TRUE(!avanco.dados || avanco.dados->empty());
    EXPECT_EQ(avanco.duracao, std::chrono::milliseconds(33));
    EXPECT_EQ(q.dados.get(), quadro.get());  // shared, not copied
    EXPECT_EQ(q.duracao, std::chrono::nanoseconds(0));
    EXPECT_LE(avanco.instante_sistema, q.instante_sistema);
    // 100 ns units since 1601: after 2020-01-01 (132223104000000000)
    EXPECT_GT(avanco.instante_sistema, 132'223'104'000'000'000ull);
}

TEST_F(Operacoes, FalhaNaTrilhaNomeiaAEscritaQueFalhou) {
    auto quadro = std::make_shared<const Bytes>(Bytes{1});
    // falhar_na is the index of the write that fails: 0 is the clock advance, 1 the frame. The
    // error context differs, so a log tells which of the two writes was refused.
    trilha->falhar_na = 0;
    auto r = rodar(s->send_video(quadro, std::chrono::milliseconds(10)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().contexto(), "write_sample (avanco do relogio)");
    EXPECT_TRUE(trilha->amostras.empty());  // the frame was not written
    // The advance goes through this time and the frame is refused, which gives the context without
    // the suffix.
    trilha->falhar_na = 1;
    r = rodar(s->send_video(quadro, std::chrono::milliseconds(10)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().contexto(), "write_sample");
    EXPECT_EQ(r.error().exibicao(), "erro do WebRTC em 'write_sample': trilha recusou");
    // An index that no write reaches, so both succeed.
    trilha->falhar_na = SIZE_MAX;
    EXPECT_TRUE(rodar(s->send_video(quadro, std::chrono::milliseconds(10))));  // still usable
}

TEST(ConstrucaoTransporte, ErroDaPilhaVoltaIntactoELevaOsInsumos) {
    asio::io_context io;
    auto pedido = std::make_shared<std::atomic<bool>>(false);
    ConfigTransporte cfg;
    cfg.pedido_keyframe = pedido;
    cfg.forcar_relay = true;
    cfg.ice_servers = {ServidorIce{{"stun:stun.exemplo:3478"}, "", ""}};
    ConfigPilha vista;
    FabricaPilha fabrica =
        [&](ConfigPilha c) -> asio::awaitable<ResultadoTransporte<PilhaConstruida>> {
        // The factory keeps the configuration it was given, for the checks below, and then fails
        // as a stack with a bad URL would.
        vista = std::move(c);
        co_return falha_webrtc("new_peer_connection", ErroWebrtc{"URL ICE inválida"});
    };
    auto f = asio::co_spawn(io, criar_sessao_transporte(std::move(cfg), fabrica), asio::use_future);
    // run() returns once no work is left, so the future is already filled and get() does not
    // block.
    io.run();
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().exibicao(), "erro do WebRTC em 'new_peer_connection': URL ICE inválida");
    EXPECT_TRUE(vista.forcar_relay);
    EXPECT_EQ(vista.ice_servers.size(), 1u);
    // The test set no filter: criar_sessao_transporte put it there, and it rejects loopback.
    ASSERT_TRUE(vista.filtro);
    EXPECT_FALSE(vista.filtro(asio::ip::make_address("127.0.0.1")));
    // cfg was moved into the call, so a count of 1 means that this test's own pointer is the last
    // one.
    EXPECT_EQ(pedido.use_count(), 1);  // the share of the flag was released
    EXPECT_TRUE(io.stopped());         // no task left behind
}
