// The viewer's four data channels: label dispatch, size limits and the queue rules, driven
// through the in-memory stack.
#include "apoio/sessao_teste.hpp"

using namespace telvix;
using namespace telvix::transport;
using namespace telvix::transport::teste;

namespace {

// Empties the queue without waiting, so a second call returns only what came in between.
std::vector<std::string> textos(Receptor<std::string>& fila) {
    std::vector<std::string> r;
    while (auto t = fila.try_recv())
        r.push_back(*t);
    return r;
}

}  // namespace

using Canais = SessaoTeste;

// Five messages go in and three come out in order. Text and binary share one queue, and an empty
// text counts as a message. The size limit is inclusive: 1048576 bytes pass, 1048577 are dropped
// with a warning.
TEST_F(Canais, ControleAceitaAteUmMiBDeUtf8ValidoEmTextoOuBinario) {
    auto c = conexao->abrir("control");
    c->receber(bytes(LIMITE_MENSAGEM_CONTROLE, 'x'));      // exactly 1 MiB, binary
    c->receber(bytes(LIMITE_MENSAGEM_CONTROLE + 1, 'x'));  // one byte over
    c->receber("");                                        // empty text
    const std::vector<std::uint8_t> invalido{'{', 0xff, '}'};
    c->receber(invalido, true);  // not UTF-8: silently dropped
    c->receber("{\"t\":\"olá\"}");
    auto t = textos(s->fila_controle_sessao);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].size(), LIMITE_MENSAGEM_CONTROLE);
    EXPECT_EQ(t[1], "");
    EXPECT_EQ(t[2], "{\"t\":\"olá\"}");
    EXPECT_EQ(
        log_.contar(
            "WARN telvix_transport::session: controle acima do limite; descartado bytes=1048577"),
        1u);
    EXPECT_EQ(log_.linhas().size(), 1u);  // the invalid UTF-8 left no trace
}

// Nothing reads while the 40 messages arrive, so the queue keeps the oldest 32, m0 to m31, and the
// newest eight are lost.
TEST_F(Canais, ControleCheioPerdeOExcessoSemEsperar) {
    auto c = conexao->abrir("control");
    for (int i = 0; i < 40; ++i)
        c->receber("m" + std::to_string(i));
    auto t = textos(s->fila_controle_sessao);
    ASSERT_EQ(t.size(), CAPACIDADE_FILA_CONTROLE);
    EXPECT_EQ(t.back(), "m31");
}

// Both channels feed one queue, but pointer messages are shed once eight are waiting, while input
// may go on filling it. The shed message counts only against pointer, and the greatest depth, 9,
// includes the key that came after it.
TEST_F(Canais, PointerCedeLugarComOitoNaFilaEnquantoInputAindaEntra) {
    auto input = conexao->abrir("input");
    auto pointer = conexao->abrir("pointer");
    const std::vector<std::uint8_t> tecla{4, 30, 0, 1, 0};
    const std::vector<std::uint8_t> mov{8, 1, 0, 0, 0, 10, 0, 20, 0};
    for (int i = 0; i < 7; ++i)
        pointer->receber(mov);
    EXPECT_EQ(s->fila_input_sessao.tamanho(), 7u);
    pointer->receber(mov);  // the 8th still fits: 7 were waiting
    EXPECT_EQ(s->fila_input_sessao.tamanho(), 8u);
    pointer->receber(mov);  // 8 waiting: shed
    input->receber(tecla);  // input is still queued
    EXPECT_EQ(s->fila_input_sessao.tamanho(), 9u);
    EXPECT_EQ(s->pointer_descartados->load(), 1u);
    EXPECT_EQ(s->input_descartados->load(), 0u);
    EXPECT_EQ(s->profundidade_maxima_input->load(), 9u);

    auto primeiro = s->fila_input_sessao.try_recv();
    ASSERT_TRUE(primeiro);
    EXPECT_EQ(primeiro->dados, mov);
    // Exact equality works because the timestamp comes from the fake clock, which this test never
    // advances.
    EXPECT_EQ(primeiro->recebido_em, relogio.agora());
}

// With the queue full, three more input messages are lost but the counter reads 2: the five-byte
// message starting with 7 is left out, while its four-byte version counts like any other.
TEST_F(Canais, InputCheioContaAPerdaSemSinalizarFalhaDeConexao) {
    auto input = conexao->abrir("input");
    const std::vector<std::uint8_t> tecla{4, 30, 0, 1, 0};
    const std::vector<std::uint8_t> ping{7, 1, 0, 0, 0};
    for (std::size_t i = 0; i < CAPACIDADE_FILA_INPUT; ++i)
        input->receber(tecla);
    EXPECT_EQ(s->profundidade_maxima_input->load(), CAPACIDADE_FILA_INPUT);
    input->receber(ping);                                   // lost, not counted
    input->receber(tecla);                                  // lost and counted
    input->receber(std::vector<std::uint8_t>{7, 1, 0, 0});  // 4 bytes: not a ping, counted
    EXPECT_EQ(s->input_descartados->load(), 2u);
    // a slow host session is not a failed connection
    EXPECT_TRUE(estados().empty());
    // On the full queue a pointer message is lost too, and goes to its own counter.
    auto pointer = conexao->abrir("pointer");
    pointer->receber(tecla);
    EXPECT_EQ(s->pointer_descartados->load(), 1u);
}

// File messages, unlike control ones, must all survive a full queue. Of the 103 sent, only the one
// of 524289 bytes is dropped, which leaves 102: the largest allowed, the empty one and the 100
// numbered frames.
TEST_F(Canais, ArquivoAteMeioMiBNaOrdemSemPerderNadaQuandoAFilaEnche) {
    auto arquivo = conexao->abrir("file");
    auto controle = conexao->abrir("control");
    arquivo->receber(bytes(LIMITE_MENSAGEM_ARQUIVO, 1));
    arquivo->receber(bytes(LIMITE_MENSAGEM_ARQUIVO + 1, 2));
    arquivo->receber(bytes(0));
    EXPECT_EQ(log_.contar("mensagem de arquivo acima do limite; descartada bytes=524289"), 1u);
    // far more frames than the queue holds: the handler returns at once every time
    for (int i = 0; i < 100; ++i)
        arquivo->receber(std::vector<std::uint8_t>{std::uint8_t(i)});
    // ...and the other channels keep flowing meanwhile
    controle->receber("ainda vivo");
    EXPECT_EQ(s->fila_controle_sessao.try_recv(), "ainda vivo");

    std::vector<Bytes> recebidos;
    // recv waits where try_recv would give up: frames beyond the queue's capacity reach it only as
    // reading makes room and the session's tasks run. The lambda lives until rodar returns, so its
    // captures stay valid throughout the coroutine.
    rodar([&]() -> asio::awaitable<void> {
        for (int i = 0; i < 102; ++i)
            recebidos.push_back(*co_await s->fila_arquivo_sessao.recv());
    }());
    EXPECT_EQ(recebidos[0].size(), LIMITE_MENSAGEM_ARQUIVO);
    EXPECT_TRUE(recebidos[1].empty());
    // The first two entries are the large and the empty message, so frame i sits at 2 + i.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(recebidos[2 + i], Bytes{std::uint8_t(i)}) << i;
}

// Closing the receiving queue plays the end of the session. The later messages must neither fail
// nor log, and girar lets any pending task run before the log is checked.
TEST_F(Canais, ArquivoDepoisDoFimDaSessaoEDescartadoEmSilencio) {
    auto arquivo = conexao->abrir("file");
    s->fila_arquivo_sessao.close();
    for (int i = 0; i < 70; ++i)
        arquivo->receber(bytes(10));
    girar();
    EXPECT_TRUE(log_.linhas().empty());
}

// Labels must match exactly: a capital letter or a trailing space makes one unknown, and such a
// channel gets no handler. The last count uses the text common to the four warnings.
TEST_F(Canais, RotulosDesconhecidosSaoIgnoradosComAviso) {
    for (const char* r : {"Control", "", "video", "control "}) {
        auto c = conexao->abrir(r);
        EXPECT_FALSE(c->tem_handler()) << r;
    }
    EXPECT_EQ(log_.contar("data channel desconhecido ignorado label=\"Control\""), 1u);
    EXPECT_EQ(log_.contar("data channel desconhecido ignorado label=\"\""), 1u);
    EXPECT_EQ(log_.contar("data channel desconhecido ignorado"), 4u);
}

// The newest control channel takes over sending, but the older one keeps its handler, so messages
// from both still reach the same queue.
TEST_F(Canais, SegundoControleAssumeOEnvioEOPrimeiroContinuaEntregando) {
    auto primeiro = conexao->abrir("control");
    auto segundo = conexao->abrir("control");
    EXPECT_TRUE(rodar(s->enviar_texto_controle("oi")));
    EXPECT_TRUE(primeiro->enviados.empty());
    EXPECT_EQ(segundo->enviados, std::vector<std::string>{"oi"});
    primeiro->receber("do primeiro");
    EXPECT_EQ(s->fila_controle_sessao.try_recv(), "do primeiro");
}

// The stack gives the bare candidate; the session adds the "candidate:" prefix, an empty sdpMid
// and line index 0.
TEST_F(Canais, CandidatosLocaisEmFormaDeSinalizacao) {
    conexao->obs.ao_candidato("1 1 UDP 2015363583 10.0.0.5 44765 typ host");
    conexao->obs.ao_candidato(std::nullopt);  // end of gathering: nothing
    auto c = s->fila_ice_sessao.try_recv();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->candidate, "candidate:1 1 UDP 2015363583 10.0.0.5 44765 typ host");
    EXPECT_EQ(c->sdpMid, std::optional<std::string>(""));
    EXPECT_EQ(c->sdpMLineIndex, std::optional<std::uint16_t>(0));
    EXPECT_FALSE(s->fila_ice_sessao.try_recv());
    // Nothing reads during these 70 candidates, so the queue stops at its capacity and the excess
    // is dropped.
    for (int i = 0; i < 70; ++i)
        conexao->obs.ao_candidato("c" + std::to_string(i));
    EXPECT_EQ(s->fila_ice_sessao.tamanho(), CAPACIDADE_FILA_ICE);
}
