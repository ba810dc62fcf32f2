// The page's update commands through the command bridge, against a loopback update host named
// by the settings.
#include "update/comandos_atualizacao.hpp"
#include "desktop/tests/shell_fake.hpp"
#include "lib/tests/pastas_isoladas.hpp"
#include "update/atualizacao.hpp"
#include "update/tests/chave_teste.hpp"
#include "update/tests/servidor_atualizacao.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace telvix;
using namespace telvix::app;
using telvix::app::teste::AplicacaoFalsa;
using telvix::app::teste::invocar;
using telvix::teste::Roteiro;
using json = nlohmann::json;

namespace {

struct ComandosAtualizacao : ::testing::Test {
    telvix::teste::PastasIsoladas pastas;
    telvix::teste::ServidorAtualizacao servidor;
    telvix::teste::ChaveTeste chave;
    AplicacaoFalsa f;

    void SetUp() override {
        telvix::teste::PastasIsoladas::escrever(pastas / "ca.pem", servidor.certificado_pem());
        pastas.definir("SSL_CERT_FILE", pastas / "ca.pem");
        pastas.definir("TELVIX_UPDATE_HOST", servidor.host());
        pastas.definir("TELVIX_UPDATE_CHAVE", chave.publica());
    }
    void publicar(const std::string& versao) {
        auto m = chave.assinar(
            Manifesto{versao, "https://" + servidor.host() + "/i.exe", std::string(64, '0'), ""});
        servidor.rota("/latest.json", Roteiro{200, json{{"versao", m.versao},
                                                        {"url", m.url},
                                                        {"sha256", m.sha256},
                                                        {"assinatura", m.assinatura}}
                                                       .dump()});
    }
};

TEST_F(ComandosAtualizacao, VerificarDizSoAVersaoMaisNova) {
    publicar("1.6.10");
    EXPECT_EQ(invocar(f.app, "verificar_atualizacao", json::object()),
              (json{{"ok", {{"versao", "1.6.10"}}}}));
    publicar("1.6.3");
    EXPECT_EQ(invocar(f.app, "verificar_atualizacao", json::object()), (json{{"ok", nullptr}}));
    servidor.rota("/latest.json", Roteiro{404});
    EXPECT_EQ(invocar(f.app, "verificar_atualizacao", json::object()),
              (json{{"erro", "manifesto de atualização indisponível: 404 Not Found"}}));
}

TEST_F(ComandosAtualizacao, InstalarRecusaSemBaixarNada) {
    publicar("1.6.10");
    EXPECT_EQ(invocar(f.app, "instalar_atualizacao", json::object()),
              (json{{"erro", TEXTO_SO_INSTALADO}}));
    f.estado_desktop.instalado = true;
    f.estado_app.sessoes_viewer = 1;
    EXPECT_EQ(invocar(f.app, "instalar_atualizacao", json::object()),
              (json{{"erro", "encerre todas as abas de atendimento antes de atualizar"}}));
    EXPECT_EQ(servidor.total_pedidos(), 0u);
    EXPECT_FALSE(f.estado_atualizacao.instalando.load());
}

}  // namespace

namespace {

// A stand-in for pkexec that records its arguments and ends with the code it is told.
TEST(LancamentoInstalador, ParametrosERecusaDaAutenticacao) {
    telvix::teste::PastasIsoladas pastas;
    const auto registro = pastas / "args.txt";
    const auto pkexec = pastas / "pkexec";
    const auto codigo = pastas / "codigo.txt";
    telvix::teste::PastasIsoladas::escrever(
        pkexec, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + registro.string() +
                    "'\nexit $(cat '" + codigo.string() + "')\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    const auto instalador = pastas / "Telvix-Update-1.6.4.exe";
    auto ultimas = [&](std::size_t n) {
        std::vector<std::string> linhas;
        std::istringstream in(*telvix::teste::PastasIsoladas::ler(registro));
        for (std::string l; std::getline(in, l);)
            linhas.push_back(l);
        return std::vector<std::string>(linhas.end() - static_cast<std::ptrdiff_t>(n),
                                        linhas.end());
    };

    telvix::teste::PastasIsoladas::escrever(codigo, "0");
    ASSERT_TRUE(lancar_instalador_elevado(instalador, "/S /UPDATE", pkexec));
    EXPECT_EQ(ultimas(3), (std::vector<std::string>{instalador.string(), "/S", "/UPDATE"}));
    ASSERT_TRUE(lancar_instalador_elevado(instalador, "", pkexec));
    EXPECT_EQ(ultimas(1), std::vector<std::string>{instalador.string()});

    for (const char* c : {"126", "127"}) {
        telvix::teste::PastasIsoladas::escrever(codigo, c);
        auto r = lancar_instalador_elevado(instalador, "", pkexec);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().recusada);
        EXPECT_EQ(texto_falha_lancamento(r.error()), TEXTO_ELEVACAO_RECUSADA);
    }
    auto r = lancar_instalador_elevado(instalador, "", pastas / "nao-existe");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().recusada);
}

}  // namespace
