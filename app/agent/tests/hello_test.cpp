/*
 * Checks how the hello message is put together from environment variables and the stored machine
 * id. Each test first builds a PastasIsoladas and sets its variables or files there, then calls
 * the code under test and reads the result. The checks go from the struct fields to the exact JSON
 * text and the file left on disk.
 */
#include "agent/hello.hpp"
#include "lib/tests/pastas_isoladas.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/nome_maquina.hpp>

#include <gtest/gtest.h>

using namespace telvix;
using namespace telvix::app;
using teste::PastasIsoladas;

namespace {
// Returns a reference into the message, so a caller that passes a temporary must copy what it
// needs within the same expression. std::get throws if another variant is held.
const AgentToServer::Hello& hello_de(const AgentToServer& m) {
    return std::get<AgentToServer::Hello>(m.valor);
}
}  // namespace

TEST(Hello, NomeDaMaquina) {
    PastasIsoladas p;
    struct Caso {
        std::optional<std::string> computername;
        std::optional<std::string> hostname;
        std::optional<std::string> esperado;  // none: the system's own name
    };
    // A variable that is set but empty still wins, and spaces are kept. The byte 0xff is not valid
    // UTF-8, so that COMPUTERNAME is passed over for HOSTNAME.
    for (const auto& c : std::vector<Caso>{
             {"PC-ANA", "outro", "PC-ANA"},
             {"", "outro", ""},
             {std::nullopt, " srv 01 ", " srv 01 "},
             {"nome\xff", "outro", "outro"},
             {std::nullopt, std::nullopt, std::nullopt},
         }) {
        p.definir("COMPUTERNAME", c.computername);
        p.definir("HOSTNAME", c.hostname);
        auto esperado =
            c.esperado ? *c.esperado : plataforma::nome_maquina().value_or("desconhecido");
        EXPECT_EQ(nome_para_hello(), esperado) << c.computername.value_or("(ausente)");
    }
}

TEST(Hello, CamposFixosEIdentificadorDaMaquina) {
    PastasIsoladas p;
    p.definir("COMPUTERNAME", "PC-ANA");
    PastasIsoladas::escrever(p / "dados" / "telvix" / "machine-id",
                             "67E55044-10B1-426F-9247-BB680E5FE0C8");
    auto mensagem = montar_hello();
    const auto& h = hello_de(mensagem);
    EXPECT_EQ(h.versao, 3u);
    EXPECT_EQ(h.hostname, "PC-ANA");
    EXPECT_EQ(h.os_version, "linux");
    EXPECT_EQ(h.agent_version, "1.6.3");
    ASSERT_TRUE(h.machine_id);
    EXPECT_EQ(texto_uuid(*h.machine_id), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    // The per-machine copy keeps the text as it was stored.
    EXPECT_EQ(PastasIsoladas::ler(p / "varlib" / "telvix" / "machine-id"),
              "67E55044-10B1-426F-9247-BB680E5FE0C8");
    auto json = escrever_agent_to_server(mensagem);
    ASSERT_TRUE(json);
    EXPECT_EQ(
        *json,
        R"({"tipo":"hello","versao":3,"hostname":"PC-ANA","os_version":"linux","agent_version":"1.6.3","machine_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})");
    // A second build gives an equal hello, so the id comes from storage and is not drawn again.
    EXPECT_EQ(hello_de(montar_hello()), h);
}

TEST(Hello, SemPastaGravavelCadaHelloTemOutroId) {
    PastasIsoladas p;
    p.bloquear_pasta_maquina();
    // A plain file sits where the folder should be, so no id can be stored below it.
    PastasIsoladas::escrever(p / "dados" / "telvix", "perfil tomado por um arquivo");
    auto a = hello_de(montar_hello()).machine_id;
    auto b = hello_de(montar_hello()).machine_id;
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}
