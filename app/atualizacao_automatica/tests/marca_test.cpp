/*
 * Checks the mark's text format, its writing to disk and the decisions made at start-up. The plain
 * tests compare strings and `Marca` values; those on `MarcaNoDisco` use isolated folders, a fixed
 * time and version, and collect log lines and telemetry in vectors. A typical case writes a mark,
 * calls `conferir_marca` and then compares the returned version, the file left behind and what was
 * reported.
 */
#include "atualizacao_automatica/marca.hpp"
#include "lib/tests/pastas_isoladas.hpp"

#include <telvix/core/log.hpp>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
using teste::PastasIsoladas;

namespace {

// An arbitrary fixed "now", large enough to subtract a whole day from without going below zero.
constexpr std::uint64_t AGORA = 1'000'000;

// Gives each test an environment running version 1.6.3 at `AGORA`. A test may change `amb` between
// calls to play several starts against the same file.
struct MarcaNoDisco : ::testing::Test {
    PastasIsoladas pastas;
    std::vector<nlohmann::json> telemetria;
    std::vector<std::string> linhas;
    AmbienteMarca amb;

    void SetUp() override {
        // A sink left installed by something earlier is removed first, so that the lines reach
        // this fixture's vector.
        log::desinstalar_para_testes();
        ASSERT_TRUE(log::instalar([this](std::string_view l) {
            // The level and what follows, without the time stamp's padding and the line feed.
            auto resto = l.substr(l.find(' '));
            // For a line with nothing but spaces `find_first_not_of` gives `npos`; the `min` keeps
            // the removal within the view.
            resto.remove_prefix(std::min(resto.find_first_not_of(' '), resto.size()));
            if (resto.ends_with('\n'))
                resto.remove_suffix(1);
            linhas.emplace_back(resto);
        }));
        amb.arquivo = pastas / "maquina" / "atualizacao.json";
        amb.agora_unix = AGORA;
        amb.versao_atual = "1.6.3";
        amb.telemetria = [this](std::string_view e, nlohmann::json d) {
            // The event name is merged into the details, so one JSON comparison covers both.
            d["evento"] = e;
            telemetria.push_back(std::move(d));
        };
    }
    // The sink captures `this`, so it must be gone before the fixture is destroyed.
    void TearDown() override { log::desinstalar_para_testes(); }

    void gravar(const std::string& texto) { PastasIsoladas::escrever(amb.arquivo, texto); }
    std::optional<std::string> conteudo() { return PastasIsoladas::ler(amb.arquivo); }
};

TEST(Marca, FormaCompactaNaOrdemDosCampos) {
    Marca m{"1.6.3", "1.6.4", "automatica", 100000, false};
    EXPECT_EQ(
        serializar_marca(m),
        R"({"de":"1.6.3","para":"1.6.4","modo":"automatica","em":100000,"registrada":false})");
    // The round trip shows that nothing is lost between writing and reading.
    EXPECT_EQ(ler_marca(serializar_marca(m)), m);
    EXPECT_EQ(ler_marca(R"(["1.6.3","1.6.4","assistida",100000,false])"),
              (Marca{"1.6.3", "1.6.4", "assistida", 100000, false}));
    // Any key order, unknown keys ignored, `registrada` false when absent.
    EXPECT_EQ(ler_marca(R"({"em":7,"x":1,"modo":"m","para":"2","de":"1"})"),
              (Marca{"1", "2", "m", 7, false}));
    // The largest unsigned 64-bit value does not fit a signed one, so this passes only if `em` is
    // read as unsigned throughout.
    EXPECT_EQ(
        ler_marca(R"({"de":"1","para":"2","modo":"m","em":18446744073709551615,"registrada":true})")
            ->em,
        18446744073709551615ull);
    // In order: a missing field, a negative, textual and fractional `em`, a `registrada` that is a
    // number, a repeated key, text after the object, and a list one value short.
    for (const char* ruim : {
             R"({"para":"2","modo":"m","em":7})",
             R"({"de":"1","para":"2","modo":"m","em":-1})",
             R"({"de":"1","para":"2","modo":"m","em":"7"})",
             R"({"de":"1","para":"2","modo":"m","em":7.5})",
             R"({"de":"1","para":"2","modo":"m","em":7,"registrada":1})",
             R"({"de":"1","de":"1","para":"2","modo":"m","em":7})",
             R"({"de":"1","para":"2","modo":"m","em":7} x)",
             R"(["1","2","m",7])",
         })
        EXPECT_FALSE(ler_marca(ruim)) << ruim;
}

TEST_F(MarcaNoDisco, RegistrarGravaPorTrocaAtomica) {
    registrar_marca(amb.arquivo, "1.6.3", "1.6.4", ModoAtualizacao::Automatica, 100000);
    EXPECT_EQ(
        conteudo(),
        R"({"de":"1.6.3","para":"1.6.4","modo":"automatica","em":100000,"registrada":false})");
    // The temporary sibling must not remain once the rename is done.
    EXPECT_FALSE(std::filesystem::exists(pastas / "maquina" / "atualizacao.tmp"));

    // A folder in the file's place: only a warning, the installation goes on.
    auto bloqueado = pastas / "bloq" / "atualizacao.json";
    // The folder is given content so that it cannot simply be replaced by the renamed file.
    std::filesystem::create_directories(bloqueado / "dentro");
    registrar_marca(bloqueado, "1.6.3", "1.6.4", ModoAtualizacao::Assistida, 1);
    ASSERT_FALSE(linhas.empty());
    EXPECT_TRUE(linhas.back().starts_with(
        "WARN telvix_app_lib::atualizacao_automatica::marca: não gravou a marca da atualização"))
        << linhas.back();
}

// Each row is one start-up: the file found, then the version held back, the file left, the
// telemetry and whether a warning is logged. The rows cover each way out of `conferir_marca`, with
// the age limit tested on both sides: 86399 s still holds the version, 86400 s does not.
TEST_F(MarcaNoDisco, TabelaDeDecisao) {
    // `de` is fixed because the decision does not use it; it only reappears in the telemetry of an
    // applied update.
    auto marca = [](std::string para, std::uint64_t em, bool registrada,
                    std::string modo = "automatica") {
        return serializar_marca(Marca{"1.6.3", std::move(para), std::move(modo), em, registrada});
    };
    struct Caso {
        const char* nome;
        std::optional<std::string> arquivo;  // none: no file
        std::optional<std::string> pendente;
        std::optional<std::string> depois;  // none: deleted
        std::vector<nlohmann::json> telemetria;
        bool aviso;
    };
    // Rows that expect a rewritten file repeat the same `em` with `registrada` true, which pins
    // down that the launch time is kept. For a launch in the future the telemetry must show 0
    // seconds, not a wrapped difference.
    const std::vector<Caso> casos{
        {"sem marca", std::nullopt, std::nullopt, std::nullopt, {}, false},
        {"aplicada",
         marca("1.6.3", AGORA - 30, false),
         std::nullopt,
         std::nullopt,
         {{{"evento", "atualizacao_aplicada"},
           {"de", "1.6.3"},
           {"para", "1.6.3"},
           {"modo", "automatica"},
           {"segundos", 30}}},
         false},
        {"alvo mais antigo, modo desconhecido",
         marca("1.5", AGORA - 5, true, "Automatica"),
         std::nullopt,
         std::nullopt,
         {{{"evento", "atualizacao_aplicada"},
           {"de", "1.6.3"},
           {"para", "1.5"},
           {"modo", "desconhecido"},
           {"segundos", 5}}},
         false},
        {"não aplicou há 10 s",
         marca("1.6.4", AGORA - 10, false, "manual"),
         "1.6.4",
         marca("1.6.4", AGORA - 10, true, "manual"),
         {{{"evento", "atualizacao_nao_aplicou"},
           {"versao_alvo", "1.6.4"},
           {"modo", "desconhecido"},
           {"segundos", 10}}},
         true},
        {"não aplicou há um dia",
         marca("1.6.4", AGORA - 86400, false),
         std::nullopt,
         marca("1.6.4", AGORA - 86400, true),
         {{{"evento", "atualizacao_nao_aplicou"},
           {"versao_alvo", "1.6.4"},
           {"modo", "automatica"},
           {"segundos", 86400}}},
         true},
        {"já registrada, 86399 s",
         marca("1.6.4", AGORA - 86399, true),
         "1.6.4",
         marca("1.6.4", AGORA - 86399, true),
         {},
         false},
        {"já registrada, um dia",
         marca("1.6.4", AGORA - 86400, true),
         std::nullopt,
         std::nullopt,
         {},
         false},
        {"registrada no futuro conta como velha",
         marca("1.6.4", AGORA + 5, true),
         std::nullopt,
         std::nullopt,
         {},
         false},
        {"não registrada no futuro: idade 0, sem pendência",
         marca("1.6.4", AGORA + 5, false),
         std::nullopt,
         marca("1.6.4", AGORA + 5, true),
         {{{"evento", "atualizacao_nao_aplicou"},
           {"versao_alvo", "1.6.4"},
           {"modo", "automatica"},
           {"segundos", 0}}},
         true},
        {"alvo que não é versão",
         marca("1.6.4-beta", AGORA - 10, false),
         std::nullopt,
         std::nullopt,
         {},
         true},
        {"ilegível",
         std::string(R"({"de":"1.6.3","para":"1.6.4","modo":"automatica","em":-1})"),
         std::nullopt,
         std::nullopt,
         {},
         true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The rows share one fixture, so the file, telemetry and log lines of the previous row
        // have to be cleared here.
        std::filesystem::remove(amb.arquivo);
        telemetria.clear();
        linhas.clear();
        if (c.arquivo)
            gravar(*c.arquivo);
        EXPECT_EQ(conferir_marca(amb), c.pendente);
        // The text is compared exactly, and a deleted file reads as none.
        EXPECT_EQ(conteudo(), c.depois);
        EXPECT_EQ(telemetria, c.telemetria);
        // Only the first line is looked at: a row without a warning may have no lines, or a first
        // one of another level.
        EXPECT_EQ(!linhas.empty() && linhas[0].starts_with("WARN"), c.aviso);
    }
}

// Plays three starts after one failed update. At an age of 10 s the failure is reported and the
// version held; at 3610 s it is held in silence; at exactly 86400 s the mark is deleted.
TEST_F(MarcaNoDisco, FalhaRelatadaUmaVezEDepoisApagada) {
    gravar(serializar_marca(Marca{"1.6.3", "1.6.4", "assistida", AGORA - 10, false}));
    EXPECT_EQ(conferir_marca(amb), "1.6.4");
    EXPECT_EQ(linhas.at(0),
              "WARN telvix_app_lib::atualizacao_automatica::marca: o instalador rodou e a versão "
              "não mudou para=\"1.6.4\"");
    amb.agora_unix = AGORA + 3600;
    EXPECT_EQ(conferir_marca(amb), "1.6.4");
    amb.agora_unix = AGORA - 10 + 86400;
    EXPECT_EQ(conferir_marca(amb), std::nullopt);
    EXPECT_FALSE(conteudo());
    // The single entry comes from the first start; neither the held one nor the deleting one adds
    // to it.
    EXPECT_EQ(telemetria.size(), 1u);
}

}  // namespace
