/*
 * Pins down the waits between connection attempts and the decision to report a failure, then the
 * small helpers around them: the agent URL, the masked code and the category of an error. A
 * PoliticaReconexao carries its delay and its failure count from call to call, so the order of
 * calls inside each test is part of what is tested. The error categories are the same kind of
 * strings that the policy receives in apos_falha.
 */
#include "agent/politica_reconexao.hpp"
#include "agent/erro_conexao.hpp"
#include "agent/mascarar_codigo.hpp"

#include <gtest/gtest.h>
#include <boost/asio/error.hpp>

using namespace telvix::app;
using namespace std::chrono_literals;

// The wait starts at 1 s and doubles. After 16 s the next step would be 32 s, so the cap of 30 s
// takes over and stays.
TEST(PoliticaReconexao, FalhasSeguidasDobramAteTrintaSegundos) {
    PoliticaReconexao p;
    std::vector<long> esperas;
    for (int i = 0; i < 8; ++i)
        esperas.push_back(p.apos_falha("recusada").espera.count());
    EXPECT_EQ(esperas, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

TEST(PoliticaReconexao, TelemetriaNasContagensEscolhidasENaTrocaDeCategoria) {
    PoliticaReconexao p;
    std::vector<std::uint32_t> reportadas;
    for (int i = 0; i < 10; ++i)
        if (auto d = p.apos_falha("recusada"); d.reportar_categoria)
            reportadas.push_back(d.seguidas);
    EXPECT_EQ(reportadas, (std::vector<std::uint32_t>{1, 2, 5, 10}));

    PoliticaReconexao q;
    reportadas.clear();
    // The count runs on across categories. The third failure is reported because dns changed to
    // recusada, the fourth is not, and the fifth is because 5 is one of the chosen counts.
    for (auto c : {"dns", "dns", "recusada", "recusada", "recusada"})
        if (auto d = q.apos_falha(c); d.reportar_categoria)
            reportadas.push_back(d.seguidas);
    EXPECT_EQ(reportadas, (std::vector<std::uint32_t>{1, 2, 3, 5}));

    PoliticaReconexao r;
    for (int i = 0; i < 199; ++i)
        r.apos_falha("dns");
    EXPECT_TRUE(r.apos_falha("dns").reportar_categoria);  // the 200th
    EXPECT_FALSE(r.apos_falha("dns").reportar_categoria);
}

TEST(PoliticaReconexao, CodigoRecebidoZeraOAtrasoSemCodigoContinuaDobrando) {
    PoliticaReconexao p;
    p.apos_falha("dns");
    p.apos_falha("dns");
    // A session that received a code puts the delay back to 1 s. The wait returned here does not
    // use up a step, so the next failure also waits 1 s.
    auto d = p.apos_fim(ResultadoSessaoServidor::RecebeuCodigo);
    EXPECT_TRUE(d.recebeu_codigo);
    EXPECT_EQ(d.espera, 1000ms);
    EXPECT_EQ(p.apos_falha("dns").espera, 1000ms);  // doubling starts again from 1 s
    // A session without a code takes the next step of the same doubling, 2 s and then 4 s, yet it
    // sets the count of failures in a row to zero.
    EXPECT_EQ(p.apos_fim(ResultadoSessaoServidor::SemCodigo).espera, 2000ms);
    EXPECT_EQ(p.seguidas(), 0u);
    EXPECT_EQ(p.apos_fim(ResultadoSessaoServidor::SemCodigo).espera, 4000ms);
}

TEST(PoliticaReconexao, VersaoRecusadaPausaCincoMinutosEDepoisRecomeca) {
    PoliticaReconexao p;
    p.apos_falha("dns");
    p.apos_falha("dns");
    auto d = p.apos_fim(ResultadoSessaoServidor::VersaoRecusada);
    EXPECT_TRUE(d.versao_recusada);
    EXPECT_EQ(d.espera, 300000ms);
    EXPECT_FALSE(d.reportar_categoria);
    // The pause leaves a fresh state behind: first delay, count 1, and a report even though the
    // category is the same as before.
    auto f = p.apos_falha("dns");
    EXPECT_EQ(f.espera, 1000ms);
    EXPECT_EQ(f.seguidas, 1u);
    EXPECT_TRUE(f.reportar_categoria);
}

TEST(PoliticaReconexao, UrlDoAgente) {
    EXPECT_EQ(url_agente("wss://srv.exemplo"), "wss://srv.exemplo/ws/agent");
    EXPECT_EQ(url_agente("wss://srv.exemplo///"), "wss://srv.exemplo/ws/agent");
    EXPECT_EQ(url_agente(""), "/ws/agent");
}

TEST(MascararCodigo, MostraSoOsUltimosTres) {
    EXPECT_EQ(mascarar_codigo("123456789"), "***789");
    // A code shorter than three characters is shown whole after the stars.
    EXPECT_EQ(mascarar_codigo("12"), "***12");
    EXPECT_EQ(mascarar_codigo(""), "***");
}

TEST(ClassificarErroConexao, Categorias) {
    namespace err = boost::asio::error;
    // Both helpers fill just the fields their kind of error uses; the rest keep their defaults.
    auto io = [](boost::system::error_code ec, std::string t = "") {
        ErroConexao e;
        e.tipo = ErroConexao::Tipo::Io;
        e.io = ec;
        e.texto = t;
        return e;
    };
    auto http = [](unsigned s) {
        ErroConexao e;
        e.tipo = ErroConexao::Tipo::Http;
        e.status_http = s;
        return e;
    };
    struct Caso {
        ErroConexao erro;
        const char* categoria;
    } casos[] = {
        {io(err::connection_refused), "recusada"},
        {io(err::connection_reset), "interrompida"},
        {io(err::connection_aborted), "interrompida"},
        {io(err::timed_out), "tempo_esgotado"},
        {erro_de_websocket(err::host_not_found, "conectar"), "dns"},
        {io(err::network_unreachable), "io_outro"},
        {http(401), "http_negado"},
        {http(403), "http_negado"},
        {http(404), "http_404"},
        {http(407), "proxy_autenticacao"},
        {http(200), "http_outro"},
        {http(405), "http_outro"},
        {http(503), "http_5xx"},
        {ErroConexao{ErroConexao::Tipo::Url, {}, 0, "url inválida"}, "url"},
        {ErroConexao{ErroConexao::Tipo::Tls, {}, 0, "tls"}, "tls"},
        {ErroConexao{ErroConexao::Tipo::Fechada, {}, 0, ""}, "fechada"},
        {ErroConexao{ErroConexao::Tipo::Json, {}, 0, ""}, "outro"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(classificar_erro_conexao(c.erro), c.categoria) << c.erro.exibir();
}
