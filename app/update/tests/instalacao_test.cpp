/*
 * Exercises the manifest query and the whole download-and-install flow against a local TLS host.
 * The launcher, the update mark, the exit and the telemetry are replaced by lambdas that record
 * their calls. SetUp leaves a valid update from 1.6.3 to 1.6.4 in place; a test then changes what
 * it needs, runs the coroutine to its end through a future and looks at the error, the records and
 * the folder. The last test stands apart: it checks what blocks an update directly on EstadoApp,
 * without a network.
 */
#include "lib/estado_app.hpp"
#include "lib/tests/pastas_isoladas.hpp"
#include "update/atualizacao.hpp"
#include "update/tests/chave_teste.hpp"
#include "update/tests/servidor_atualizacao.hpp"

#include <telvix/core/runtime.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>

#include <future>

using namespace telvix;
using namespace telvix::app;
using namespace std::chrono_literals;
using teste::PastasIsoladas;
using teste::Roteiro;
using teste::ServidorAtualizacao;
using enum TipoErroAtualizacao;

namespace {

// Gives lower-case hexadecimal, two digits per byte, so 64 characters for SHA-256.
std::string sha256_hex(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    std::string r;
    for (unsigned i = 0; i < n; ++i) {
        // Two digits and the terminating zero.
        char b[3];
        std::snprintf(b, sizeof b, "%02x", d[i]);
        r += b;
    }
    return r;
}

// Keeps the permission bits together with setuid, setgid and sticky. A path that cannot be read
// gives 0, which no expected mode equals.
unsigned modo_arquivo(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The content is copied at launch time because the package is deleted once the flow ends, so a
// test could not read it afterwards.
struct Lancamento {
    std::filesystem::path caminho;
    std::string bytes;  // the file's content when it was launched
};

// One update host with a signed manifest, an installation wired to recording fakes, and the
// test's certificate trusted through the environment.
struct Instalacao : ::testing::Test {
    // Declared first and therefore destroyed last, after the server and the runtime that work with
    // its files and environment.
    PastasIsoladas pastas;
    ServidorAtualizacao servidor;
    teste::ChaveTeste chave;
    Runtime runtime{2, 1};
    RelogioFalso relogio_falso;
    // The flow's "installation running" flag. It lives here so that a test can set it beforehand
    // and look at it afterwards.
    std::atomic<bool> instalando{false};
    AmbienteInstalacao amb;

    // Guards the records that the callbacks below fill while the coroutine runs on the runtime's
    // threads. The tests read them without the lock, but only after the future has delivered its
    // result.
    std::mutex m;
    std::vector<std::string> sequencia;  // marks and exits, in order
    std::vector<nlohmann::json> telemetria;
    std::vector<Lancamento> lancamentos;
    // Entry n answers the n-th question; nullopt lets the update go on, and so does running past
    // the end of the list.
    std::vector<std::optional<std::string>> recusas;  // answers of the precondition, in turn
    int consultas_precondicao = 0;
    // Hook that receives the zero-based number of the question, for acting at an exact point in
    // the middle of an installation.
    std::function<void(int)> ao_verificar;
    std::optional<FalhaLancamento> falha_lancamento;

    // Exactly as long as limite_download below, so each successful run also shows that a package
    // at the limit is accepted.
    const std::string instalador = std::string(1000, 'I');

    void SetUp() override {
        // The server's certificate is made trusted through SSL_CERT_FILE, the variable OpenSSL
        // reads; without it each TLS connection of these tests would be refused.
        PastasIsoladas::escrever(pastas / "ca.pem", servidor.certificado_pem());
        pastas.definir("SSL_CERT_FILE", pastas / "ca.pem");
        amb.config.host = servidor.host();
        amb.config.chave_publica = chave.publica();
        amb.config.limite_download = 1000;
        amb.relogio = &RelogioReal::instancia();
        amb.versao_atual = "1.6.3";
        amb.instalado = [] { return true; };
        // Counts each question, runs the hook and only then looks up the answer. With recusas =
        // {nullopt, "x"}, question 0 passes, question 1 is refused with "x" and question 2 passes
        // again.
        amb.sem_atendimento = [this]() -> std::optional<std::string> {
            int n = consultas_precondicao++;
            if (ao_verificar)
                ao_verificar(n);
            return static_cast<std::size_t>(n) < recusas.size() ? recusas[n] : std::nullopt;
        };
        // Nothing creates this folder here, so the flow has to make it, missing parents included.
        amb.pasta_instalador = pastas / "dados" / "telvix" / "atualizacao";
        amb.executar_instalador =
            [this](const std::filesystem::path& c) -> std::expected<void, FalhaLancamento> {
            std::lock_guard g(m);
            // Recorded before a configured failure is returned, so failed launches are counted
            // too.
            lancamentos.push_back({c, *PastasIsoladas::ler(c)});
            if (falha_lancamento)
                return std::unexpected(*falha_lancamento);
            return {};
        };
        amb.registrar_marca = [this](const std::string& para, ModoAtualizacao modo) {
            std::lock_guard g(m);
            sequencia.push_back("marca " + para + " " + std::string(texto_modo(modo)));
        };
        amb.encerrar_aplicacao = [this] {
            std::lock_guard g(m);
            sequencia.push_back("encerrar");
        };
        amb.telemetria = [this](std::string_view evento, nlohmann::json d) {
            std::lock_guard g(m);
            d["evento"] = evento;
            telemetria.push_back(std::move(d));
        };
        amb.instalando = &instalando;
        publicar("1.6.4", instalador);
    }
    // Stops the runtime before the members are destroyed, as its threads may still run callbacks
    // that capture this fixture.
    void TearDown() override { runtime.parar(); }

    // Publishes a signed manifest for `versao` whose installer is `corpo`.
    void publicar(const std::string& versao, const std::string& corpo,
                  std::optional<std::string> url = std::nullopt,
                  std::optional<std::string> sha = std::nullopt) {
        // `url` and `sha` change only what the manifest says; the body is still served at the
        // usual path. Both are signed as given, so a refusal they cause comes from the later
        // checks and not from the signature.
        const std::string caminho = "/telvix_" + versao + "_amd64.deb";
        Manifesto m{versao, url.value_or("https://" + servidor.host() + caminho),
                    sha.value_or(sha256_hex(corpo)), ""};
        m = chave.assinar(m);
        nlohmann::json j{{"versao", m.versao},
                         {"url", m.url},
                         {"sha256", m.sha256},
                         {"assinatura", m.assinatura}};
        servidor.rota("/latest.json", Roteiro{200, j.dump()});
        servidor.rota(caminho, Roteiro{200, corpo});
    }

    // Runs a coroutine on the runtime and blocks the test's thread until it ends. After 60 seconds
    // the process is aborted, because returning would destroy the fixture under a coroutine that
    // still uses it. get() also rethrows an exception from the coroutine.
    template <class A>
    auto rodar(A aw) {
        auto f = boost::asio::co_spawn(runtime.executor(), std::move(aw), boost::asio::use_future);
        if (f.wait_for(60s) != std::future_status::ready)
            std::abort();
        return f.get();
    }
    std::expected<void, ErroAtualizacao> instalar(
        ModoAtualizacao modo = ModoAtualizacao::Automatica) {
        return rodar(baixar_e_instalar(amb, modo));
    }
    // A folder that does not exist counts as empty, since some refusals come before it is created.
    bool pasta_vazia() {
        std::error_code ec;
        return !std::filesystem::exists(amb.pasta_instalador) ||
               std::filesystem::is_empty(amb.pasta_instalador, ec);
    }
};

TEST_F(Instalacao, BaixaConfereLancaMarcaEEncerraNessaOrdem) {
    ASSERT_TRUE(instalar(ModoAtualizacao::Automatica));
    ASSERT_EQ(lancamentos.size(), 1u);
    EXPECT_EQ(lancamentos[0].caminho, amb.pasta_instalador / "Telvix-Update-1.6.4.deb");
    EXPECT_EQ(lancamentos[0].bytes, instalador);
    // The folder is reserved for its owner: nobody else may list it or replace the package inside.
    EXPECT_EQ(modo_arquivo(amb.pasta_instalador), 0700u);
    // The mark comes before the exit; with the order reversed, the application could end without
    // having left it.
    EXPECT_EQ(sequencia, (std::vector<std::string>{"marca 1.6.4 automatica", "encerrar"}));
    EXPECT_TRUE(pasta_vazia()) << "o pacote instalado não fica no disco";
    // The precondition is asked before the download and once more before the launch, since a
    // session may begin in between.
    EXPECT_EQ(consultas_precondicao, 2);
    EXPECT_TRUE(telemetria.empty());
    EXPECT_FALSE(instalando.load());
}

TEST_F(Instalacao, AssistidaComDigestMaiusculoERestoDeOutraVez) {
    // A leftover of an earlier run under the same name is replaced, never written through.
    PastasIsoladas::escrever(amb.pasta_instalador / "Telvix-Update-1.6.4.deb", "velho");
    // Hexadecimal digests must match without regard to case; the manifest here carries the same
    // digest in capitals.
    std::string maiusculo = sha256_hex(instalador);
    for (auto& c : maiusculo)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    publicar("1.6.4", instalador, std::nullopt, maiusculo);
    ASSERT_TRUE(instalar(ModoAtualizacao::Assistida));
    ASSERT_EQ(lancamentos.size(), 1u);
    EXPECT_EQ(lancamentos[0].bytes, instalador);
    EXPECT_EQ(sequencia.front(), "marca 1.6.4 assistida");
}

// Runs one table of refusals through the same fixture. Whatever the reason, a refusal must leave
// no mark, no exit and no file, and only some of them are reported by telemetry.
TEST_F(Instalacao, RecusasAntesDeLancar) {
    struct Caso {
        const char* nome;
        std::function<void(Instalacao&)> preparar;
        TipoErroAtualizacao tipo;
        std::string texto;  // prefix
        const char* etapa;  // telemetry, or null
    };
    const std::string origem = "https://" + servidor.host();
    // The groups are: state of the application, manifest, address, size and availability, digest,
    // second precondition, launch. Being up to date already is reported with the kind Rede, like a
    // manifest that cannot be fetched.
    const std::vector<Caso> casos{
        {"portátil", [](Instalacao& t) { t.amb.instalado = [] { return false; }; }, Falha,
         std::string(TEXTO_SO_INSTALADO), nullptr},
        {"ocupado", [](Instalacao& t) { t.recusas = {"encerre o atendimento antes de atualizar"}; },
         Ocupado, "encerre o atendimento antes de atualizar", nullptr},
        {"outra em andamento", [](Instalacao& t) { t.instalando = true; }, Ocupado,
         std::string(TEXTO_INSTALACAO_EM_ANDAMENTO), nullptr},
        {"manifesto 404", [](Instalacao& t) { t.servidor.rota("/latest.json", Roteiro{404}); },
         Rede, "manifesto de atualização indisponível: 404 Not Found", nullptr},
        {"mesma versão", [](Instalacao& t) { t.publicar("1.6.3", t.instalador); }, Rede,
         std::string(TEXTO_JA_ATUALIZADO), nullptr},
        {"http",
         [&](Instalacao& t) {
             // Same host and path, but without TLS: the scheme is part of what authorizes an
             // address.
             t.publicar("1.6.4", t.instalador,
                        "http://" + t.servidor.host() + "/telvix_1.6.4_amd64.deb");
         },
         Falha, std::string(TEXTO_ENDERECO_NAO_AUTORIZADO), nullptr},
        {"host mais longo",
         [&](Instalacao& t) {
             // Adds a digit to the end of the host, so the true origin is still a text prefix of
             // the address. A plain prefix comparison would let it through.
             t.publicar("1.6.4", t.instalador, origem + "0/telvix_1.6.4_amd64.deb");
         },
         Falha, std::string(TEXTO_ENDERECO_NAO_AUTORIZADO), nullptr},
        {"sem Content-Length",
         [](Instalacao& t) {
             // Five bytes are far below the limit, yet without a declared length the download is
             // refused with the same text as one that is too large.
             t.servidor.rota("/telvix_1.6.4_amd64.deb",
                             Roteiro{200, "curto", Roteiro::Modo::SemTamanho});
         },
         Falha, std::string(TEXTO_MAIOR_QUE_LIMITE), nullptr},
        {"um byte acima do limite", [](Instalacao& t) { t.publicar("1.6.4", t.instalador + "I"); },
         Falha, std::string(TEXTO_MAIOR_QUE_LIMITE), nullptr},
        {"instalador 404",
         [](Instalacao& t) { t.servidor.rota("/telvix_1.6.4_amd64.deb", Roteiro{404}); }, Rede,
         "atualização indisponível: 404 Not Found", nullptr},
        {"digest com espaços",
         [](Instalacao& t) {
             // The digest is right except for the spaces around it: the comparison does not trim.
             t.publicar("1.6.4", t.instalador, std::nullopt, " " + sha256_hex(t.instalador) + " ");
         },
         Falha, std::string(TEXTO_SHA_NAO_CONFERE), "hash"},
        {"digest de outro arquivo",
         [](Instalacao& t) {
             t.publicar("1.6.4", t.instalador, std::nullopt, sha256_hex("outro"));
         },
         Falha, std::string(TEXTO_SHA_NAO_CONFERE), "hash"},
        {"sessão aprovada durante o download",
         [](Instalacao& t) {
             // The first question passes and the second refuses, so the package has been
             // downloaded by then and must still be removed.
             t.recusas = {std::nullopt, "encerre o atendimento antes de atualizar"};
         },
         Ocupado, "encerre o atendimento antes de atualizar", nullptr},
        {"elevação recusada",
         [](Instalacao& t) {
             // The values are: authorization refused, exit code, detail. A refusal gets its own
             // text, while other failures show the code and the detail, as in the next case.
             t.falha_lancamento = FalhaLancamento{true, 126, {}};
         },
         Falha, std::string(TEXTO_ELEVACAO_RECUSADA), "abrir_instalador"},
        {"o gerenciador de pacotes falhou",
         [](Instalacao& t) {
             t.falha_lancamento = FalhaLancamento{false, 100, "E: Unmet dependencies."};
         },
         Falha,
         "o gerenciador de pacotes não conseguiu instalar a atualização (código 100): E: Unmet "
         "dependencies.",
         "abrir_instalador"},
    };
    // Puts back what the cases change before each one, so that their order does not matter.
    // lancamentos is left alone on purpose of the final count, which covers the whole table.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        amb.instalado = [] { return true; };
        recusas.clear();
        consultas_precondicao = 0;
        instalando = false;
        falha_lancamento.reset();
        telemetria.clear();
        sequencia.clear();
        // Renews both routes, undoing a 404 or a different body set by the case before.
        publicar("1.6.4", instalador);
        c.preparar(*this);
        // Taken after the case's preparation: a call refused because another installation is
        // running must leave that one's flag set, while the other refusals must leave it clear.
        const bool ja_instalando = instalando.load();

        auto r = instalar();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().tipo, c.tipo);
        // Compared as a prefix, so the cases need not spell out a variable ending.
        EXPECT_TRUE(r.error().mensagem.starts_with(c.texto)) << r.error().mensagem;
        EXPECT_TRUE(sequencia.empty()) << "nenhuma marca nem saída depois de uma falha";
        EXPECT_TRUE(pasta_vazia()) << "o instalador que sobrou é apagado";
        EXPECT_EQ(instalando.load(), ja_instalando);
        // Telemetry is sent only for a digest that does not match and for a failed launch; the
        // other refusals are silent.
        if (c.etapa) {
            ASSERT_EQ(telemetria.size(), 1u);
            EXPECT_EQ(telemetria[0], (nlohmann::json{{"evento", "atualizacao_falhou"},
                                                     {"etapa", c.etapa},
                                                     {"modo", "automatica"},
                                                     {"versao_alvo", "1.6.4"},
                                                     {"versao_atual", "1.6.3"}}));
        } else {
            EXPECT_TRUE(telemetria.empty());
        }
    }
    EXPECT_EQ(lancamentos.size(), 2u);  // only the two launch failures reached the launcher
}

// The check for an installed copy comes before everything else, so not even the manifest is
// requested.
TEST_F(Instalacao, PortatilNaoTocaARede) {
    amb.instalado = [] { return false; };
    ASSERT_FALSE(instalar());
    EXPECT_EQ(servidor.total_pedidos(), 0u);
}

TEST_F(Instalacao, InstaladorTrocadoEntreODigestEOLancamentoERecusado) {
    // The second precondition check runs after the file was saved and checked: swap it there.
    ao_verificar = [this](int n) {
        // Question 0 comes before the download, when there is no file to replace yet; question 1
        // is the last point before the launch.
        if (n == 1) {
            auto p = amb.pasta_instalador / "Telvix-Update-1.6.4.deb";
            std::filesystem::remove(p);
            // Has the same 1000 bytes of length as the real package, so only a fresh look at the
            // content can tell the difference.
            PastasIsoladas::escrever(p, std::string(1000, 'X'));
        }
    };
    auto r = instalar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ErroAtualizacao{Falha, std::string(TEXTO_INSTALADOR_ALTERADO)}));
    EXPECT_TRUE(lancamentos.empty());
    EXPECT_TRUE(sequencia.empty());
    // The file put in its place is removed as well, not just the one that was downloaded.
    EXPECT_TRUE(pasta_vazia());
}

// A regular file stands where the folder should be, so the package cannot be saved. The message is
// compared by its prefix, as its ending depends on the system's error.
TEST_F(Instalacao, PastaDoInstaladorDeOutroTipoRecusaAGravacao) {
    PastasIsoladas::escrever(amb.pasta_instalador, "um arquivo no lugar da pasta");
    auto r = instalar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, Falha);
    EXPECT_TRUE(r.error().mensagem.starts_with("não foi possível salvar a atualização: "));
    EXPECT_TRUE(lancamentos.empty());
}

TEST_F(Instalacao, ManifestoSemRespostaEsgotaOPrazoDeDezSegundos) {
    amb.relogio = &relogio_falso;
    servidor.rota("/latest.json", Roteiro{200, "", Roteiro::Modo::MudoAntesDaCabeca});
    // Spawned directly instead of through rodar(), which would block the thread that has to move
    // the fake clock.
    auto f =
        boost::asio::co_spawn(runtime.executor(), consultar_manifesto(amb.config, relogio_falso),
                              boost::asio::use_future);
    // Waits up to 20 seconds (2000 times 10 ms) for the request to reach the server, so that the
    // clock moves while the query is waiting for an answer.
    for (int i = 0; i < 2000 && servidor.pedidos("/latest.json") == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(servidor.pedidos("/latest.json"), 1u);
    // Stops one millisecond short of the limit; the 200 ms of real time below show that the query
    // has not given up early. The next millisecond completes the 10 seconds and must end it.
    relogio_falso.avancar(9999ms);
    EXPECT_EQ(f.wait_for(200ms), std::future_status::timeout);
    relogio_falso.avancar(1ms);
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto(), "não foi possível consultar atualizações: tempo esgotado");
}

TEST_F(Instalacao, CorpoParadoNoMeioEErroDeLeitura) {
    amb.config.prazo_manifesto = 5s;  // ample for the head on a loaded machine
    amb.config.prazo_download = 5s;
    // The head arrives and the body stalls, which is reported as an invalid manifest and not as a
    // failed query.
    servidor.rota("/latest.json", Roteiro{200, std::string(100, ' '), Roteiro::Modo::MudoNoCorpo});
    auto m = rodar(consultar_manifesto(amb.config, RelogioReal::instancia()));
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().texto().starts_with("manifesto de atualização inválido: "))
        << m.error().texto();

    // publicar() sets both routes, so it has to come before the installer's route is replaced with
    // the stalling one.
    publicar("1.6.4", instalador);
    servidor.rota("/telvix_1.6.4_amd64.deb", Roteiro{200, instalador, Roteiro::Modo::MudoNoCorpo});
    auto r = instalar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo, Rede);
    EXPECT_TRUE(r.error().mensagem.starts_with("download da atualização incompleto: "))
        << r.error().mensagem;
}

TEST_F(Instalacao, ServidorForaDaCadeiaDeConfiancaNaoEConsultado) {
    // Another certificate authority is trusted: the server's own is not.
    PastasIsoladas::escrever(pastas / "outra.pem",
                             teste::CertificadoTeste::gerar().certificado_pem);
    // Changed after SetUp, so the query must take its trusted certificates from the variable as it
    // stands now.
    pastas.definir("SSL_CERT_FILE", pastas / "outra.pem");
    auto m = rodar(consultar_manifesto(amb.config, RelogioReal::instancia()));
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().texto().starts_with("não foi possível consultar atualizações: "));
    // The TLS handshake fails before an HTTP request is sent, so the server counts none.
    EXPECT_EQ(servidor.pedidos("/latest.json"), 0u);
}

TEST_F(Instalacao, ManifestoAssinadoPorOutraChaveOuInvalido) {
    // The published manifest is well formed and keeps its signature; only the key it is checked
    // against differs.
    amb.config.chave_publica = teste::ChaveTeste().publica();
    auto m = rodar(consultar_manifesto(amb.config, RelogioReal::instancia()));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().texto(), TEXTO_NAO_ASSINADO);

    // Valid JSON without the expected fields fails in the reader, before any signature is checked.
    servidor.rota("/latest.json", Roteiro{200, "{}"});
    m = rodar(consultar_manifesto(amb.config, RelogioReal::instancia()));
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().texto().starts_with("manifesto de atualização inválido: "));

    // A redirect is followed on the same origin.
    publicar("1.6.4", instalador);
    servidor.rota("/latest.json", Roteiro{302, "", Roteiro::Modo::Normal, "/novo.json"});
    amb.config.chave_publica = chave.publica();
    // The address "u" and the digest "s" show that the query checks the signature and leaves those
    // two fields to the installation. The manifest is served below in its list form.
    Manifesto assinado = chave.assinar(Manifesto{"1.6.9", "u", "s", ""});
    servidor.rota("/novo.json",
                  Roteiro{200, nlohmann::json::array({assinado.versao, assinado.url,
                                                      assinado.sha256, assinado.assinatura})
                                   .dump()});
    m = rodar(consultar_manifesto(amb.config, RelogioReal::instancia()));
    ASSERT_TRUE(m) << m.error().texto();
    EXPECT_EQ(m->versao, "1.6.9");
}

TEST_F(Instalacao, SoOHostInalcancavelContaComoSemRede) {
    // What the system's update pass takes for a machine without network, and what it does not.
    auto consultar = [&] {
        return rodar(consultar_manifesto_detalhado(amb.config, RelogioReal::instancia()));
    };
    // Keeps the working configuration, put back once the unreachable host has been tried.
    auto fechado = amb.config;
    amb.config.host = "127.0.0.1:9";  // nothing listens there
    auto m = consultar();
    ASSERT_FALSE(m);
    // The flag sits beside the ordinary error, whose text begins like that of other failed
    // queries; the text alone would not tell the two apart.
    EXPECT_TRUE(m.error().host_inalcancavel) << m.error().erro.texto();
    EXPECT_TRUE(m.error().erro.texto().starts_with("não foi possível consultar atualizações: "));
    amb.config = fechado;

    struct Caso {
        const char* nome;
        std::function<void()> preparar;
    };
    // In these cases something does listen at the address, so none may pass for a machine without
    // network, whatever the error.
    const Caso casos[] = {
        {"assinatura de outra chave",
         [&] { amb.config.chave_publica = teste::ChaveTeste().publica(); }},
        {"certificado fora da cadeia de confiança",
         [&] {
             PastasIsoladas::escrever(pastas / "outra.pem",
                                      teste::CertificadoTeste::gerar().certificado_pem);
             pastas.definir("SSL_CERT_FILE", pastas / "outra.pem");
         }},
        {"manifesto indisponível",
         [&] {
             servidor.rota("/latest.json", Roteiro{503, ""});
         }},
    };
    for (const auto& c : casos) {
        c.preparar();
        m = consultar();
        ASSERT_FALSE(m) << c.nome;
        EXPECT_FALSE(m.error().host_inalcancavel) << c.nome << ": " << m.error().erro.texto();
    }
}

// Each blocker is set, checked and undone before the next, so that every message can come only
// from its own cause.
TEST(SemAtendimento, CadaCoisaQueBloqueiaAAtualizacao) {
    EstadoApp estado;
    bool extra2 = false;
    // The callback answers whether the extra window of a slot is open. Only slot 2 can say yes
    // here, which shows that the check asks beyond the first slots.
    auto verificar = [&] {
        return verificar_sem_atendimento(estado,
                                         [&](unsigned vaga) { return vaga == 2 && extra2; });
    };
    EXPECT_EQ(verificar(), std::nullopt);

    // The sending half goes into the registry and the receiving half stays here, so closing it
    // stands for the end of the session.
    auto [tx, rx] = criar_fila_mensagens_host();
    {
        // The block releases the lock before verificar() looks at the hosts itself.
        auto g = estado.hosts.hosts.travar();
        ASSERT_TRUE(
            registrar_host(*g, *ler_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8"), std::move(tx)));
    }
    EXPECT_EQ(verificar(), "encerre o atendimento antes de atualizar");
    rx.close();  // the session ended: its entry is pruned
    EXPECT_EQ(verificar(), std::nullopt);

    estado.sessoes_viewer = 1;
    EXPECT_EQ(verificar(), "encerre todas as abas de atendimento antes de atualizar");
    estado.sessoes_viewer = 0;
    definir_pedido_pendente(estado, PedidoPendente{});
    EXPECT_EQ(verificar(), "responda ao pedido de acesso antes de atualizar");
    definir_pedido_pendente(estado, std::nullopt);
    extra2 = true;
    EXPECT_EQ(verificar(), "feche as janelas extras de atendimento antes de atualizar");
    extra2 = false;
    // Comes last because it is not undone. A state that cannot be read blocks the update instead
    // of counting as free.
    estado.hosts.hosts.envenenar_para_testes();
    EXPECT_EQ(verificar(), "estado do atendimento indisponível");
}

}  // namespace
