// The page's update commands through the command bridge, against a loopback update host named
// by the settings.
#include "update/comandos_atualizacao.hpp"
#include "desktop/tests/shell_fake.hpp"
#include "lib/tests/pastas_isoladas.hpp"
#include "update/atualizacao.hpp"
#include "update/instalador_pacote.hpp"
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

// Members are destroyed in reverse order, so the application goes first and the isolated folders,
// declared first, outlive the server and everything else here.
struct ComandosAtualizacao : ::testing::Test {
    telvix::teste::PastasIsoladas pastas;
    telvix::teste::ServidorAtualizacao servidor;
    telvix::teste::ChaveTeste chave;
    AplicacaoFalsa f;

    // Points the commands at the test's host, key and certificate through environment variables,
    // which must be in place before the first command is invoked.
    void SetUp() override {
        telvix::teste::PastasIsoladas::escrever(pastas / "ca.pem", servidor.certificado_pem());
        pastas.definir("SSL_CERT_FILE", pastas / "ca.pem");
        pastas.definir("TELVIX_UPDATE_HOST", servidor.host());
        pastas.definir("TELVIX_UPDATE_CHAVE", chave.publica());
    }
    // Signs first and then copies the fields into JSON, so the served text matches the signature.
    // Only the manifest gets a route; the installer's address is never served.
    void publicar(const std::string& versao) {
        auto m = chave.assinar(
            Manifesto{versao, "https://" + servidor.host() + "/telvix_" + versao + "_amd64.deb",
                      std::string(64, '0'), ""});
        servidor.rota("/latest.json", Roteiro{200, json{{"versao", m.versao},
                                                        {"url", m.url},
                                                        {"sha256", m.sha256},
                                                        {"assinatura", m.assinatura}}
                                                       .dump()});
    }
};

// Covers the three answers of the command: a version, null when there is nothing newer, and an
// error. 1.6.10 must count as newer and 1.6.3 must not; plain text comparison could not give both,
// as it sorts "1.6.10" before "1.6.3".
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
    // The first refusal came from the state as the fixture built it; marking the application as
    // installed lets the next call get as far as the open session.
    f.estado_desktop.instalado = true;
    f.estado_app.sessoes_viewer = 1;
    EXPECT_EQ(invocar(f.app, "instalar_atualizacao", json::object()),
              (json{{"erro", "encerre todas as abas de atendimento antes de atualizar"}}));
    // Both refusals come before any request, even for the manifest, and leave the installing flag
    // clear.
    EXPECT_EQ(servidor.total_pedidos(), 0u);
    EXPECT_FALSE(f.estado_atualizacao.instalando.load());
}

}  // namespace

namespace {

// Stand-ins for pkexec and for the installation's tool: each records its arguments and ends
// with the code it is told, the tool after writing apt's kind of last line.
TEST(InstalacaoPacote, PkexecSoSemRootERecusaDaAutenticacao) {
    telvix::teste::PastasIsoladas pastas;
    const auto registro = pastas / "args.txt";
    const auto codigo = pastas / "codigo.txt";
    auto roteiro = [&](const std::string& nome) {
        // The name is written with '>' and the arguments with '>>', so the record holds only the
        // latest run, one item per line. The exit code is read from a file at run time, which lets
        // one script serve every case.
        return "#!/bin/sh\necho " + nome + " > '" + registro.string() +
               "'\nfor a in \"$@\"; do echo \"$a\"; done >> '" + registro.string() +
               "'\necho 'Lendo listas de pacotes...'\necho 'E: falhou de verdade' >&2\n"
               "exit $(cat '" +
               codigo.string() + "')\n";
    };
    const auto pkexec = pastas / "pkexec";
    const auto ferramenta = pastas / "lib" / "telvix" / "instalar-atualizacao";
    telvix::teste::PastasIsoladas::escrever(pkexec, roteiro("pkexec"));
    telvix::teste::PastasIsoladas::escrever(ferramenta, roteiro("ferramenta"));
    for (const auto& p : {pkexec, ferramenta})
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    const auto pacote = pastas / "Telvix-Update-1.6.4.deb";
    auto linhas = [&] {
        std::vector<std::string> r;
        std::istringstream in(*telvix::teste::PastasIsoladas::ler(registro));
        for (std::string l; std::getline(in, l);)
            r.push_back(l);
        return r;
    };
    // The tool's place is derived from the executable's path: from bin/ to the sibling
    // lib/telvix/.
    EXPECT_EQ(ferramenta_instalacao("/usr/bin/telvix"),
              std::filesystem::path("/usr/lib/telvix/instalar-atualizacao"));

    // The false says the process is not root, so the launch must go through pkexec.
    OpcoesInstalarPacote usuario{ferramenta, false, pkexec};
    telvix::teste::PastasIsoladas::escrever(codigo, "0");
    ASSERT_TRUE(instalar_pacote(pacote, usuario));
    // The fake pkexec only records and never starts the tool, so the tool's path shows up as its
    // first argument, followed by the package.
    EXPECT_EQ(linhas(), (std::vector<std::string>{"pkexec", ferramenta.string(), pacote.string()}));

    // pkexec itself ends with 126 when the authentication dialog is dismissed and with 127 when
    // authorization is not obtained. Both must be told apart from a failed installation.
    for (const char* c : {"126", "127"}) {
        telvix::teste::PastasIsoladas::escrever(codigo, c);
        auto r = instalar_pacote(pacote, usuario);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().recusada);
        EXPECT_EQ(texto_falha_lancamento(r.error()), TEXTO_ELEVACAO_RECUSADA);
    }

    // As root (the system's update task) the tool runs directly, and its 127 is its own.
    OpcoesInstalarPacote root{ferramenta, true, pkexec};
    telvix::teste::PastasIsoladas::escrever(codigo, "0");
    ASSERT_TRUE(instalar_pacote(pacote, root));
    // pkexec is still named in the options, yet the first line shows that the tool was the one
    // started.
    EXPECT_EQ(linhas(), (std::vector<std::string>{"ferramenta", pacote.string()}));
    for (const char* c : {"100", "127"}) {
        telvix::teste::PastasIsoladas::escrever(codigo, c);
        auto r = instalar_pacote(pacote, root);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.error().recusada);
        // The message ends with the line the script sent to standard error, not with the one it
        // printed to standard output.
        EXPECT_EQ(texto_falha_lancamento(r.error()),
                  "o gerenciador de pacotes não conseguiu instalar a atualização (código " +
                      std::string(c) + "): E: falhou de verdade");
    }

    // A copy that the package did not install has no tool: said so, and pkexec never asked.
    std::filesystem::remove(registro);
    auto r = instalar_pacote(pacote, OpcoesInstalarPacote{pastas / "nao-existe", false, pkexec});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().recusada);
    // Only the beginning is compared, since the rest of the message is not fixed by this test.
    EXPECT_TRUE(texto_falha_lancamento(r.error()).starts_with(
        "não foi possível instalar o pacote da atualização: a "
        "ferramenta de instalação "));
    // The record was removed before the call and either script would have created it again, so its
    // absence shows that neither ran.
    EXPECT_FALSE(std::filesystem::exists(registro));
}

}  // namespace
