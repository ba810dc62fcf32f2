/*
 * Runs obter_machine_id against isolated folders in which each test plants, blocks or reads back
 * the machine's and the user's machine-id files. The fixture captures the log, so tests compare
 * exact lines and can also check for silence. The cases walk down the fallbacks: the machine's
 * folder, a per-user copy that gets migrated, a per-user copy alone, and nowhere to write. The
 * last case also points the telemetry configuration at a local HTTP server and reads the events
 * that arrive.
 */
#include "telemetry/machine_id.hpp"
#include "lib/tests/pastas_isoladas.hpp"
#include "telemetry/config_telemetria.hpp"
#include "telemetry/tests/servidor_https_teste.hpp"

#include <telvix/core/log.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <regex>

using namespace telvix;
using namespace telvix::app;
using teste::PastasIsoladas;
namespace fs = std::filesystem;

namespace {
// Upper case, so an id that was lowercased or newly generated on the way cannot compare equal to
// it.
const std::string ID_PERFIL = "67E55044-10B1-426F-9247-BB680E5FE0C8";
// Version 4 layout: the third group starts with 4, the fourth with 8, 9, a or b. regex_match needs
// the whole string, so a trailing newline would fail too.
const std::regex UUID_MINUSCULO(
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

struct MachineId : ::testing::Test {
    PastasIsoladas p;
    std::vector<std::string> linhas;
    fs::path maquina() const { return p / "varlib" / "telvix" / "machine-id"; }
    fs::path perfil() const { return p / "dados" / "telvix" / "machine-id"; }
    // The machine's folder falls back to the per-user one, and that fallback is taken by a file.
    fs::path bloquear_maquina() {
        p.bloquear_pasta_maquina();
        // Here dados/telvix stays a usable folder, so perfil() can still be written; the file
        // blocks just the telvix folder inside it.
        PastasIsoladas::escrever(p / "dados" / "telvix" / "telvix", "");
        return p / "dados" / "telvix" / "telvix" / "machine-id";
    }
    void SetUp() override {
        log::desinstalar_para_testes();
        // Cuts the time stamp together with the first space. INFO and WARN lines keep one more
        // space in front, hence the levels " INFO" and " WARN" in the expected text.
        ASSERT_TRUE(log::instalar(
            [this](std::string_view l) { linhas.emplace_back(l.substr(l.find(' ') + 1)); }));
    }
    // The log callback captures this, so it has to go before the fixture does. The configuration
    // is shared by the process and would otherwise leak into later tests.
    void TearDown() override {
        log::desinstalar_para_testes();
        CONFIG_TELEMETRIA.limpar_para_testes();
    }
    static std::string linha(std::string_view nivel, std::string_view msg) {
        return std::string(nivel) + " telvix_app_lib::telemetry: " + std::string(msg) + "\n";
    }
};
}  // namespace

TEST_F(MachineId, NovoFicaNaPastaDaMaquinaSemTocarOPerfil) {
    auto id = obter_machine_id();
    EXPECT_TRUE(std::regex_match(id, UUID_MINUSCULO)) << id;
    EXPECT_EQ(PastasIsoladas::ler(maquina()), id);
    EXPECT_FALSE(fs::exists(perfil()));
    // The second call must answer from the file written by the first, not generate again.
    EXPECT_EQ(obter_machine_id(), id);
    EXPECT_TRUE(linhas.empty());
}

TEST_F(MachineId, PerfilEhMigradoComCaixaPreservada) {
    // The planted file ends in a newline. The returned id and the machine's copy must lack it,
    // while the user's file stays byte for byte as it was.
    PastasIsoladas::escrever(perfil(), ID_PERFIL + "\n");
    EXPECT_EQ(obter_machine_id(), ID_PERFIL);
    EXPECT_EQ(PastasIsoladas::ler(maquina()), ID_PERFIL);
    EXPECT_EQ(PastasIsoladas::ler(perfil()), ID_PERFIL + "\n");
    EXPECT_EQ(linhas,
              std::vector{linha(" INFO", "machine-id migrado do perfil para a pasta da máquina")});
    // From now on the machine's copy answers, silently.
    EXPECT_EQ(obter_machine_id(), ID_PERFIL);
    EXPECT_EQ(linhas.size(), 1u);
}

TEST_F(MachineId, ArquivoDaMaquinaInvalidoEhSubstituido) {
    PastasIsoladas::escrever(maquina(), "não é uuid");
    PastasIsoladas::escrever(perfil(), ID_PERFIL);
    EXPECT_EQ(obter_machine_id(), ID_PERFIL);
    EXPECT_EQ(PastasIsoladas::ler(maquina()), ID_PERFIL);

    // With no per-user copy left to migrate, an invalid machine file has to give way to a newly
    // generated id.
    fs::remove(perfil());
    PastasIsoladas::escrever(maquina(), "{}");
    auto novo = obter_machine_id();
    EXPECT_TRUE(std::regex_match(novo, UUID_MINUSCULO));
    EXPECT_EQ(PastasIsoladas::ler(maquina()), novo);
}

TEST_F(MachineId, MaquinaSemGravacaoUsaPerfil) {
    auto bloqueado = bloquear_maquina();
    auto id = obter_machine_id();
    EXPECT_TRUE(std::regex_match(id, UUID_MINUSCULO));
    EXPECT_EQ(PastasIsoladas::ler(perfil()), id);
    EXPECT_EQ(linhas,
              std::vector{
                  linha(" WARN", "%ProgramData% indisponível para o machine-id; usando o perfil")});
    // Next session: the per-user copy, and the failed migration's warning.
    linhas.clear();
    EXPECT_EQ(obter_machine_id(), id);
    EXPECT_EQ(linhas,
              std::vector{linha(
                  " WARN",
                  "machine-id não pôde ser migrado para %ProgramData%; seguindo com o do perfil")});
    // Neither the first attempt nor the failed migration may leave a file at the blocked place.
    EXPECT_FALSE(fs::exists(bloqueado));
}

TEST_F(MachineId, NadaGravavelMudaACadaVezEAvisaATelemetria) {
    teste::ServidorHttpTeste servidor(false, 204);
    // Must precede the first call, because an event sent with no configuration set is dropped.
    ASSERT_TRUE(CONFIG_TELEMETRIA.definir(
        ConfigTelemetria{servidor.url(), "67e55044-10b1-426f-9247-bb680e5fe0c8"}));
    p.bloquear_pasta_maquina();
    // A plain file where the per-user telvix folder belongs, so neither location can hold the id.
    PastasIsoladas::escrever(p / "dados" / "telvix", "o perfil também está tomado");
    auto a = obter_machine_id();
    auto b = obter_machine_id();
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, UUID_MINUSCULO));
    const std::vector<std::string> esperadas{
        linha(" WARN", "%ProgramData% indisponível para o machine-id; usando o perfil"),
        linha(" WARN",
              "machine-id não pôde ser persistido; o código estável pode mudar no próximo início")};
    // Two calls, each with the same two warnings in the same order, give four lines.
    ASSERT_EQ(linhas.size(), 4u);
    EXPECT_EQ(std::vector(linhas.begin(), linhas.begin() + 2), esperadas);
    EXPECT_EQ(std::vector(linhas.begin() + 2, linhas.end()), esperadas);
    // Events are posted by tasks of their own, so the test has to wait for both requests.
    auto pedidos = servidor.esperar_pedidos(2);
    ASSERT_EQ(pedidos.size(), 2u);
    for (const auto& pedido : pedidos) {
        auto corpo = nlohmann::json::parse(pedido.corpo);
        EXPECT_EQ(corpo["evento"], "machine_id_nao_persistido");
        EXPECT_EQ(corpo["detalhes"], nlohmann::json::object());
        EXPECT_FALSE(corpo.contains("sessao_id"));
    }
}
