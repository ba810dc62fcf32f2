// The command catalogue and the argument layer: every name, where it runs, which bodies exist
// yet, and the exact rejection texts.
#include "lib/comandos.hpp"
#include "desktop/tests/shell_fake.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace telvix::app;
using teste::AplicacaoFalsa;
using teste::invocar;
using json = nlohmann::json;

namespace {

// One expected catalogue row: the name, where the command runs and its arguments in declaration
// order.
struct Linha {
    const char* nome;
    ExecucaoComando execucao;
    std::vector<std::pair<std::string, TipoArgumento>> argumentos;
};

using enum ExecucaoComando;
using enum TipoArgumento;

// The catalogue is compared with this table index by index, so a new command must be added at the
// same position in both. Argument keys are literal and not uniform: some commands read
// "sessionId", while telemetria_evento reads "sessaoId".
const std::vector<Linha> ESPERADO{
    {"aprovar", Tarefa, {{"sessionId", Texto}}},
    {"recusar", Ui, {{"sessionId", Texto}}},
    {"encerrar_atendimento", Ui, {}},
    {"enviar_controle", Tarefa, {{"json", Texto}}},
    {"responder_admin", Tarefa, {{"permitir", Booleano}, {"sessionId", TextoOpcional}}},
    {"liberar_trava", Tarefa, {}},
    {"permitir_controle_remoto", Tarefa, {}},
    {"escolher_pasta_cliente", Tarefa, {}},
    {"instalar_atualizacao", Tarefa, {}},
    {"verificar_atualizacao", Tarefa, {}},
    {"modo_instalado", Ui, {}},
    {"servidor_url", Ui, {}},
    {"log_viewer", Ui, {{"msg", Texto}}},
    {"ler_clipboard", Ui, {}},
    {"tela_cheia", Ui, {{"ativar", Booleano}}},
    {"janela_minimizar", Ui, {}},
    {"janela_maximizar", Ui, {}},
    {"janela_fechar", Ui, {}},
    {"abrir_arquivo", Ui, {{"caminho", Texto}}},
    {"abrir_pagina_download", Ui, {}},
    {"telemetria_evento",
     Ui,
     {{"evento", Texto}, {"sessaoId", TextoOpcional}, {"detalhes", Objeto}}},
    {"versao_app", Ui, {}},
    {"codigo_atual", Ui, {}},
    {"modo_atender_apenas", Ui, {}},
    {"nome_atendente", Ui, {}},
    {"senha_inicial", Ui, {}},
    {"nova_janela_atendimento", Ui, {{"senha", TextoOpcional}}},
    {"definir_sessoes_viewer", Ui, {{"total", Inteiro}}},
    {"captura_teclas_ativa", Ui, {{"ativa", Booleano}}},
    {"gravar_clipboard", Ui, {{"texto", Texto}}},
    {"pasta_transferencia_atual", Ui, {}},
    {"definir_destino_transferencia", Ui, {{"caminho", Texto}}},
    {"responder_atualizacao_automatica", Ui, {{"resposta", Texto}}},
    {"autostart_ativo", Ui, {}},
    {"definir_autostart", Ui, {{"ativo", Booleano}}},
    {"autostart_gerenciado", Ui, {}},
};

}  // namespace

TEST(Comandos, CatalogoTemOs36NomesComSeusArgumentosEThreads) {
    auto cat = catalogo_comandos();
    // Both sizes are asserted, which stops the test on a mismatch; otherwise the loop below would
    // index ESPERADO past its end.
    ASSERT_EQ(cat.size(), 36u);
    ASSERT_EQ(ESPERADO.size(), 36u);
    std::set<std::string_view> nomes;
    int tarefas = 0;
    for (std::size_t i = 0; i < cat.size(); ++i) {
        SCOPED_TRACE(ESPERADO[i].nome);
        // Must stay a reference: the address of this entry is compared below with what the lookup
        // returns, and a copy would never match.
        const auto& c = cat[i];
        EXPECT_EQ(c.nome, ESPERADO[i].nome);
        EXPECT_EQ(c.execucao, ESPERADO[i].execucao);
        // Fatal on purpose, because the inner loop indexes both argument lists with the same k.
        ASSERT_EQ(c.argumentos.size(), ESPERADO[i].argumentos.size());
        for (std::size_t k = 0; k < c.argumentos.size(); ++k) {
            EXPECT_EQ(c.argumentos[k].chave, ESPERADO[i].argumentos[k].first);
            EXPECT_EQ(c.argumentos[k].tipo, ESPERADO[i].argumentos[k].second);
        }
        // An entry has one body slot for each way of running. The slot that matches its mode must
        // be filled, or dispatching the command would find nothing to call.
        EXPECT_TRUE(c.execucao == Tarefa ? c.corpo_tarefa != nullptr : c.corpo_ui != nullptr);
        EXPECT_GE(c.nome.size(), 7u);
        EXPECT_LE(c.nome.size(), 32u);
        nomes.insert(c.nome);
        tarefas += c.execucao == Tarefa;
        // Lookup by name must lead to this very entry. That catches a duplicate name, and also a
        // catalogue handed out as a copy of the table.
        EXPECT_EQ(buscar_comando(c.nome), &c);
    }
    // A repeated name would be stored once in the set and bring its size below 36.
    EXPECT_EQ(nomes.size(), 36u);
    // The other 28 commands run as Ui. Moving a command between the two modes has to be reflected
    // here as well as in ESPERADO.
    EXPECT_EQ(tarefas, 8);
}

TEST(Comandos, NomeDesconhecidoOuComOutraGrafiaNaoETratado) {
    AplicacaoFalsa f;
    // The last entry is given an explicit length of 11: the ten letters of "versao_app" plus a
    // NUL. It would pass as the real name if the lookup stopped at the terminator, as C string
    // functions do.
    const std::vector<std::string> nomes{"Aprovar",
                                         "VERSAO_APP",
                                         "versao_app ",
                                         " versao_app",
                                         "",
                                         "versao",
                                         std::string("versao_app\0", 11)};
    for (const auto& nome : nomes) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(buscar_comando(nome), nullptr);
        // An unknown name gets a reply of its own, neither "ok" nor "erro", so the caller can tell
        // it from a command that failed.
        EXPECT_EQ(invocar(f.app, nome, json::object()), (json{{"nao_tratado", true}}));
    }
    // The same name in the catalogue's spelling is known.
    EXPECT_EQ(invocar(f.app, "versao_app", json::object()), (json{{"ok", "1.6.3"}}));
}

TEST(Comandos, ErrosDeArgumentoTemOsTextosDaPonte) {
    AplicacaoFalsa f;
    // One rejected call. An args without a value stands for a call whose payload is raw bytes
    // instead of JSON.
    struct Caso {
        const char* comando;
        std::optional<json> args;
        std::string erro;
    };
    // The order of checks shows in the texts. A payload that isn't an object is reported as a
    // missing key, not as a wrong type. The telemetry call with just "evento" complains about
    // "detalhes", since the absent "sessaoId" is optional. For the integer, -1 is an "invalid
    // value" because it is a whole number out of range, while 1.5 and "2" are an "invalid type".
    const std::vector<Caso> casos{
        // Missing keys, and payloads that are not an object.
        {"recusar", json{{"sessaoId", "abc"}}, "command recusar missing required key sessionId"},
        {"aprovar", json::object(), "command aprovar missing required key sessionId"},
        {"log_viewer", json::array({"oi"}), "command log_viewer missing required key msg"},
        {"log_viewer", json("oi"), "command log_viewer missing required key msg"},
        {"log_viewer", json(nullptr), "command log_viewer missing required key msg"},
        {"telemetria_evento", json{{"evento", "aba_criada"}},
         "command telemetria_evento missing required key detalhes"},
        // Wrong types, per argument type.
        {"captura_teclas_ativa", json{{"ativa", "true"}},
         "invalid args `ativa` for command `captura_teclas_ativa`: invalid type: string \"true\", "
         "expected a boolean"},
        {"tela_cheia", json{{"ativar", 1}},
         "invalid args `ativar` for command `tela_cheia`: invalid type: integer `1`, expected a "
         "boolean"},
        {"tela_cheia", json{{"ativar", nullptr}},
         "invalid args `ativar` for command `tela_cheia`: invalid type: null, expected a boolean"},
        {"definir_sessoes_viewer", json{{"total", -1}},
         "invalid args `total` for command `definir_sessoes_viewer`: invalid value: integer `-1`, "
         "expected u64"},
        {"definir_sessoes_viewer", json{{"total", 1.5}},
         "invalid args `total` for command `definir_sessoes_viewer`: invalid type: floating point "
         "`1.5`, expected u64"},
        {"definir_sessoes_viewer", json{{"total", "2"}},
         "invalid args `total` for command `definir_sessoes_viewer`: invalid type: string \"2\", "
         "expected u64"},
        {"log_viewer", json{{"msg", false}},
         "invalid args `msg` for command `log_viewer`: invalid type: boolean `false`, expected a "
         "string"},
        {"gravar_clipboard", json{{"texto", json::object()}},
         "invalid args `texto` for command `gravar_clipboard`: invalid type: map, expected a "
         "string"},
        {"nova_janela_atendimento", json{{"senha", 12}},
         "invalid args `senha` for command `nova_janela_atendimento`: invalid type: integer `12`, "
         "expected a string"},
        {"telemetria_evento",
         json{{"evento", "aba_criada"}, {"sessaoId", nullptr}, {"detalhes", json::array()}},
         "invalid args `detalhes` for command `telemetria_evento`: invalid type: sequence, "
         "expected a map"},
        {"telemetria_evento", json{{"evento", "aba_criada"}, {"detalhes", "x"}},
         "invalid args `detalhes` for command `telemetria_evento`: invalid type: string \"x\", "
         "expected a map"},
        {"telemetria_evento", json{{"evento", "aba_criada"}, {"detalhes", nullptr}},
         "invalid args `detalhes` for command `telemetria_evento`: invalid type: null, expected a "
         "map"},
        // Raw bytes instead of an object.
        {"log_viewer", std::nullopt,
         "command log_viewer expected a value for key msg but the IPC call used a bytes payload"},
        {"aprovar", std::nullopt,
         "command aprovar expected a value for key sessionId but the IPC call used a bytes "
         "payload"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.comando) + " " + (c.args ? c.args->dump() : "bytes"));
        // The whole reply is compared, so the wording, quotes and backticks are part of the
        // contract. Changing a text means changing it here too.
        EXPECT_EQ(invocar(f.app, c.comando, c.args), (json{{"erro", c.erro}}));
    }
    // Nothing ran: no state changed.
    EXPECT_EQ(f.estado_app.sessoes_viewer.load(), 0u);
    EXPECT_TRUE(f.shell.operacoes().empty());
}

TEST(Comandos, ArgumentosAceitosIncluindoOpcionaisEChavesExtras) {
    AplicacaoFalsa f;
    // An optional text may be absent or null; keys a command does not read are ignored.
    auto cmd = buscar_comando("nova_janela_atendimento");
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(ler_argumentos(*cmd, json::object()));
    EXPECT_TRUE(ler_argumentos(*cmd, json{{"senha", nullptr}}));
    // Even a payload that isn't an object passes here, because the only argument is optional and
    // its absence is no error.
    EXPECT_TRUE(ler_argumentos(*cmd, json("não é objeto")));
    // The extra key "x" is ignored, so a page may send more than the command reads.
    auto args =
        ler_argumentos(*buscar_comando("definir_autostart"), json{{"ativo", true}, {"x", 1}});
    ASSERT_TRUE(args);
    EXPECT_TRUE(args->booleano("ativo"));
    // Commands without arguments take anything, raw bytes included.
    EXPECT_EQ(invocar(f.app, "versao_app", std::nullopt), (json{{"ok", "1.6.3"}}));
    // This is 2^64 - 1, the largest unsigned 64-bit value. It has to get through the argument
    // layer without overflow or sign change, and only the command body brings it down to 3.
    EXPECT_EQ(invocar(f.app, "definir_sessoes_viewer", json{{"total", 18446744073709551615ull}}),
              (json{{"ok", nullptr}}));
    EXPECT_EQ(f.estado_app.sessoes_viewer.load(), 3u);
}

TEST(Comandos, TarefaRecusaArgumentosDepoisDeODespachanteRetornar) {
    AplicacaoFalsa f;
    // Both commands here are Tarefa entries. Their argument errors must reach the caller in the
    // same {"erro": text} form as those of Ui commands.
    EXPECT_EQ(invocar(f.app, "aprovar", json::object()),
              (json{{"erro", "command aprovar missing required key sessionId"}}));
    // "sessionId" is absent too, but it is optional, so the only complaint is about the type of
    // "permitir".
    EXPECT_EQ(invocar(f.app, "responder_admin", json{{"permitir", "sim"}}),
              (json{{"erro",
                     "invalid args `permitir` for command `responder_admin`: invalid type: string "
                     "\"sim\", expected a boolean"}}));
}
