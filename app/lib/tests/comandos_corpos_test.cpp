// Bodies of the inline, window and utility commands.
#include "desktop/tests/shell_fake.hpp"
#include "lib/comandos_inline.hpp"
#include "lib/comandos_janela.hpp"
#include "lib/inicio.hpp"

#include <telvix/plataforma/ambiente.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace telvix;
using namespace telvix::app;
using teste::AplicacaoFalsa;
using teste::invocar;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Wraps a value in the success reply that invocar gives back. A command with nothing to return
// answers ok(nullptr), which is {"ok": null} and not an empty object.
json ok(json v) {
    return json{{"ok", std::move(v)}};
}

// Restores an environment variable when the test ends.
class Variavel {
  public:
    // Reads the current value at construction, so the object has to exist before the test first
    // changes the variable. antigo_ is filled only when a value was found.
    explicit Variavel(std::string nome) : nome_(std::move(nome)) {
        auto v = plataforma::ler_variavel_ambiente(nome_);
        if (v.tem_valor())
            antigo_ = v.valor;
    }
    // A variable that had no value is removed instead of being set to some text, because the
    // commands under test tell absence apart from a value.
    ~Variavel() {
        if (antigo_)
            plataforma::definir_variavel_ambiente(nome_, *antigo_);
        else
            plataforma::remover_variavel_ambiente(nome_);
    }
    void definir(std::string_view v) { plataforma::definir_variavel_ambiente(nome_, v); }
    void remover() { plataforma::remover_variavel_ambiente(nome_); }

  private:
    std::string nome_;
    // Left empty when there was nothing to restore, which makes the destructor remove the
    // variable.
    std::optional<std::string> antigo_;
};

}  // namespace

TEST(ComandosInline, EstadoDoProcessoLidoEGravado) {
    AplicacaoFalsa f;
    EXPECT_EQ(invocar(f.app, "codigo_atual", json::object()), ok(nullptr));
    f.estado_app.codigo.executar([](auto& c) { c = "123456789"; });
    EXPECT_EQ(invocar(f.app, "codigo_atual", json::object()), ok("123456789"));
    // The stored code is still "123456789", but a poisoned lock makes the command answer null, the
    // same reply as when no code was ever set.
    f.estado_app.codigo.envenenar_para_testes();
    EXPECT_EQ(invocar(f.app, "codigo_atual", json::object()), ok(nullptr));

    // Each pair is the total sent and the count kept. Values up to 3 are kept as they are and
    // larger ones are capped: 5 and 7 both end as 3. The cap is silent, since the reply is null
    // either way.
    for (auto [total, guardado] :
         {std::pair{0ull, 0ull}, {2ull, 2ull}, {3ull, 3ull}, {5ull, 3ull}, {7ull, 3ull}}) {
        EXPECT_EQ(invocar(f.app, "definir_sessoes_viewer", json{{"total", total}}), ok(nullptr));
        EXPECT_EQ(f.estado_app.sessoes_viewer.load(), guardado);
    }

    EXPECT_EQ(invocar(f.app, "modo_instalado", json::object()), ok(false));
    // The flag is changed after the application was built and the next call already sees it, so
    // the command reads the state on each call and keeps no copy of its own.
    f.estado_desktop.instalado = true;
    EXPECT_EQ(invocar(f.app, "modo_instalado", json::object()), ok(true));
    EXPECT_EQ(invocar(f.app, "versao_app", json::object()), ok("1.6.3"));
}

TEST(ComandosInline, RespostaDaAtualizacaoAutomaticaSoComOTextoExato) {
    AplicacaoFalsa f;
    // Copies the stored answer out while the lock is held. The outer dereference needs com to have
    // produced a result, so this helper is only used before the lock is poisoned further down.
    auto resposta = [&] { return *f.estado_atualizacao.resposta.com([](auto& v) { return v; }); };
    // Differences in case or surrounding spaces are enough to miss. The command still replies with
    // null, so the caller can't tell from the reply that its text was ignored; only the stored
    // answer, still unset, shows it.
    for (auto texto : {"Agora", "agora ", " adiar", "ADIAR", "", "sim"}) {
        EXPECT_EQ(invocar(f.app, "responder_atualizacao_automatica", json{{"resposta", texto}}),
                  ok(nullptr));
        EXPECT_EQ(resposta(), std::nullopt) << texto;
    }
    invocar(f.app, "responder_atualizacao_automatica", json{{"resposta", "adiar"}});
    EXPECT_EQ(resposta(), RespostaAtualizacao::Adiar);
    // A later valid answer replaces the earlier one: Adiar was stored just above and becomes
    // Agora.
    invocar(f.app, "responder_atualizacao_automatica", json{{"resposta", "agora"}});
    EXPECT_EQ(resposta(), RespostaAtualizacao::Agora);
    // With the lock poisoned, the page still gets the ordinary null reply and no error.
    f.estado_atualizacao.resposta.envenenar_para_testes();
    EXPECT_EQ(invocar(f.app, "responder_atualizacao_automatica", json{{"resposta", "adiar"}}),
              ok(nullptr));
}

TEST(ComandosInline, SenhaInicialSaiUmaVezSo) {
    AplicacaoFalsa f;
    // SENHA_INICIAL is a global and not part of the fake application, so it outlives this test.
    // The first call takes the value out, which leaves the second call, and any test that runs
    // later, with null.
    SENHA_INICIAL.executar([](auto& s) { s = "senha da equipe"; });
    EXPECT_EQ(invocar(f.app, "senha_inicial", json::object()), ok("senha da equipe"));
    EXPECT_EQ(invocar(f.app, "senha_inicial", json::object()), ok(nullptr));
}

TEST(ComandosInline, NomeDoAtendenteSemEspacosUnicode) {
    Variavel username("USERNAME"), user("USER");
    // USER is the fallback for USERNAME. Without this removal, the cases that expect no name would
    // pick up the login name of whoever runs the tests.
    user.remover();
    struct Caso {
        std::optional<std::string> valor;
        std::optional<std::string> nome;
    };
    // Trimming touches the ends only: the space inside "Maria Silva" stays. The third case has
    // U+00A0 and U+2003 before the name and U+3000 after it, so a trim that knew ASCII spaces
    // alone would fail.
    for (const auto& c : std::vector<Caso>{
             {"  ", std::nullopt},
             {"  Maria Silva \t", "Maria Silva"},
             {"\u00a0\u2003João\u3000", "João"},
             {"", std::nullopt},
             {std::nullopt, std::nullopt},
         }) {
        if (c.valor)
            username.definir(*c.valor);
        else
            username.remover();
        EXPECT_EQ(nome_atendente(), c.nome) << (c.valor ? *c.valor : "(ausente)");
    }
    // Where the system names the user USER, that is read when USERNAME is absent.
    username.remover();
    user.definir("ana");
    EXPECT_EQ(nome_atendente(), "ana");
    // Here the white space is spelled as UTF-8 bytes, U+00A0 in front and U+2028 behind. The trim
    // has to decode whole characters, because looking at one byte at a time would not recognise
    // either of them.
    EXPECT_EQ(aparar_espacos("\xC2\xA0 x \xE2\x80\xA8"), "x");
    EXPECT_EQ(aparar_espacos("\xFF a"), "\xFF a");  // invalid bytes are not white space
}

TEST(ComandosInline, NovaJanelaRespeitaLimiteDeSenhaEPausaEntreLancamentos) {
    using namespace std::chrono_literals;
    // Holds the instant of the last launch attempt, shared by all the calls below. The
    // dependencies get its address, so the test can inspect and poison the same object the
    // function uses.
    MutexEnvenenavel<std::optional<InstanteMonotonico>> ultima;
    // A hand-driven clock: the lambda below captures it by reference, so adding to it is all it
    // takes to let time pass, with no sleeping.
    InstanteMonotonico agora{};
    std::vector<std::optional<std::string>> lancadas;
    bool lancamento_falha = false;
    // The function reaches the clock, the executable path, the launcher and the last instant
    // through this structure, so no process is started. The fake launcher records a password only
    // when it succeeds, which keeps the failed launch out of lancadas.
    DependenciasJanelaExtra dep{
        [&] { return agora; },
        []() -> Resultado<fs::path> { return fs::path("/opt/telvix/telvix"); },
        [&](const fs::path& exe, const std::optional<std::string>& senha) -> Resultado<void> {
            EXPECT_EQ(exe, fs::path("/opt/telvix/telvix"));
            if (lancamento_falha)
                return falha("Permission denied");
            lancadas.push_back(senha);
            return {};
        },
        &ultima,
    };
    agora += 10s;
    // The limit is inclusive: 129 characters are refused here and 128 go through below. The length
    // is checked before the instant is stored, so a refused password costs the user no waiting
    // time.
    EXPECT_EQ(abrir_janela_extra(std::string(129, 'x'), dep).error().texto(),
              "senha acima do limite permitido");
    EXPECT_FALSE(*ultima.com([](auto& v) { return v; }));  // the refusal moved nothing
    ASSERT_TRUE(abrir_janela_extra(std::string(128, 'x'), dep));
    // Only 1.5 s after the first launch, short of the 2 s pause. The refusal must not restart the
    // pause: 600 ms later the call succeeds, because time is still counted from the first launch.
    agora += 1500ms;
    EXPECT_EQ(abrir_janela_extra(std::nullopt, dep).error().texto(),
              "aguarde um instante antes de abrir outra janela");
    agora += 600ms;  // 2.1 s after the first
    ASSERT_TRUE(abrir_janela_extra(std::string(), dep));
    // Exactly 2 s since the previous launch is enough, so the comparison lets the boundary
    // through.
    agora += 2s;
    ASSERT_TRUE(abrir_janela_extra(std::nullopt, dep));
    // A clock reading earlier than the stored instant counts as too soon.
    agora -= 5s;
    // The clock now stands 3 s before the stored instant. An elapsed time computed without regard
    // to sign could wrap into a huge value and let this call pass.
    EXPECT_FALSE(abrir_janela_extra(std::nullopt, dep));
    agora += 10s;
    // A failed launch still blocks the next attempt for 2 s.
    lancamento_falha = true;
    // This is 5 s after the last successful launch, so the pause is over and the launcher really
    // is reached. Its own error text comes back behind a prefix that names the step.
    EXPECT_EQ(abrir_janela_extra(std::nullopt, dep).error().texto(),
              "abrir nova janela: Permission denied");
    // The launcher works again, so the refusal 1 s later can only come from the instant stored by
    // the failed attempt.
    lancamento_falha = false;
    agora += 1s;
    EXPECT_FALSE(abrir_janela_extra(std::nullopt, dep));
    // An empty or absent password hands nothing to the child.
    EXPECT_EQ(lancadas, (std::vector<std::optional<std::string>>{std::string(128, 'x'),
                                                                 std::nullopt, std::nullopt}));
    ultima.envenenar_para_testes();
    // A whole hour rules out the pause as the reason for the refusal. What is left is the poisoned
    // lock, which is reported as an error and not treated as "no earlier launch".
    agora += 1h;
    EXPECT_EQ(abrir_janela_extra(std::nullopt, dep).error().texto(),
              "controle de janelas indisponível");
    // The executable's own path that cannot be read.
    MutexEnvenenavel<std::optional<InstanteMonotonico>> outra;
    // A fresh lock is needed because the poisoned one would fail with its own message and hide the
    // path error.
    dep.ultima = &outra;
    dep.executavel = []() -> Resultado<fs::path> { return falha("No such file or directory"); };
    EXPECT_EQ(abrir_janela_extra(std::nullopt, dep).error().texto(),
              "executável atual: No such file or directory");
}

TEST(ComandosJanela, OperacoesNaJanelaQueChamou) {
    AplicacaoFalsa f;
    // One command serves both directions: the first call maximizes and the second restores, as the
    // recorded operations show. The order of these calls therefore matters.
    EXPECT_EQ(invocar(f.app, "janela_maximizar", json::object()), ok(nullptr));
    EXPECT_EQ(invocar(f.app, "janela_maximizar", json::object()), ok(nullptr));
    EXPECT_EQ(invocar(f.app, "janela_minimizar", json::object()), ok(nullptr));
    EXPECT_EQ(invocar(f.app, "tela_cheia", json{{"ativar", true}}), ok(nullptr));
    EXPECT_EQ(invocar(f.app, "tela_cheia", json{{"ativar", false}}), ok(nullptr));
    EXPECT_EQ(invocar(f.app, "janela_fechar", json::object()), ok(nullptr));
    // The fake shell records each operation with the label of the calling window in front, and the
    // full screen flag as 1 or 0. Comparing the whole list also proves that no extra operation was
    // made.
    EXPECT_EQ(f.shell.operacoes(),
              (std::vector<std::string>{"main:maximizar", "main:restaurar", "main:minimizar",
                                        "main:tela_cheia:1", "main:tela_cheia:0", "main:fechar"}));
}

TEST(ComandosJanela, ServidorUrlSegueOAmbiente) {
    AplicacaoFalsa f;
    Variavel servidor("TELVIX_SERVER");
    servidor.definir("");
    EXPECT_EQ(invocar(f.app, "servidor_url", json::object()), ok(""));
    // The text comes back exactly as set, with its outer spaces and final slash, so whoever uses
    // the address has to cope with them.
    servidor.definir(" ws://127.0.0.1:8080/ ");
    EXPECT_EQ(invocar(f.app, "servidor_url", json::object()), ok(" ws://127.0.0.1:8080/ "));
    // With the variable absent, the command falls back to the built-in address.
    servidor.remover();
    EXPECT_EQ(invocar(f.app, "servidor_url", json::object()), ok(std::string(URL_SERVIDOR_PADRAO)));
}

TEST(ComandosJanela, LinhaDoViewerSemCaracteresDeControleELimitada) {
    EXPECT_EQ(linha_viewer_segura("[aba-1] conectado"), "[aba-1] conectado");
    // Line feed, carriage return, escape, delete and tab are dropped, not replaced. Only the
    // escape byte of the colour sequence goes; its printable rest, "[31m", stays. Without line
    // breaks, one message can't pose as several log lines.
    EXPECT_EQ(linha_viewer_segura("a\nb\r\x1b[31mc\x7f\td"), "ab[31mcd");
    // The filter works on characters, not just ASCII bytes: U+0085 and U+2028, which some readers
    // treat as line breaks, go as well.
    EXPECT_EQ(linha_viewer_segura("x\xC2\x85y\xE2\x80\xA8z"), "xyz");
    // Each broken piece becomes its own U+FFFD: one for the byte FF, which never occurs in UTF-8,
    // and one for C3, a lead byte whose continuation is missing.
    EXPECT_EQ(linha_viewer_segura("ok \xFF\xC3"), "ok \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(linha_viewer_segura("çã ✓"), "çã ✓");
    auto longa = linha_viewer_segura(std::string(10000, 'a'));
    EXPECT_EQ(longa.size(), TAMANHO_MAXIMO_LINHA_VIEWER);
    // Never cut inside a character.
    std::string acentos;
    for (int i = 0; i < 3000; ++i)
        acentos += "ç";
    auto cortada = linha_viewer_segura(acentos);
    EXPECT_LE(cortada.size(), TAMANHO_MAXIMO_LINHA_VIEWER);
    // "ç" takes two bytes in UTF-8, so an odd size would mean that the cut had split one.
    EXPECT_EQ(cortada.size() % 2, 0u);
}

TEST(ComandosJanela, TelemetriaDaPaginaFiltrada) {
    // Sits right on the limit: 24 details are accepted, and the copy with one more key, "z", makes
    // the whole event be refused instead of being shortened.
    json vinte_e_quatro = json::object(), vinte_e_cinco;
    for (int i = 0; i < 24; ++i)
        vinte_e_quatro["k" + std::to_string(i)] = i;
    vinte_e_cinco = vinte_e_quatro;
    vinte_e_cinco["z"] = 1;
    auto e = filtrar_telemetria_pagina("aba_criada", "abc-123_x.Y", vinte_e_quatro);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->sessao_id, "abc-123_x.Y");
    EXPECT_EQ(e->detalhes.size(), 24u);
    EXPECT_EQ(e->detalhes.begin()->first, "k0");
    EXPECT_FALSE(filtrar_telemetria_pagina("aba_criada", std::nullopt, vinte_e_cinco));
    // Event names must match exactly, so a capital letter alone is enough to refuse one that is
    // otherwise known.
    EXPECT_FALSE(filtrar_telemetria_pagina("Aba_criada", std::nullopt, json::object()));
    EXPECT_FALSE(filtrar_telemetria_pagina("evento_qualquer", std::nullopt, json::object()));
    // A bad session id costs only the id: the event is still accepted, with sessao_id unset. Too
    // long (65 against a limit of 64), a space and a slash are among the reasons.
    for (std::string ruim :
         {std::string(65, 'a'), std::string("com espaço"), std::string("a/b"), std::string("")}) {
        auto r = filtrar_telemetria_pagina("ice_restart", ruim, json::object());
        ASSERT_TRUE(r) << ruim;
        EXPECT_EQ(r->sessao_id, std::nullopt) << ruim;
    }
    EXPECT_EQ(
        filtrar_telemetria_pagina("ice_restart", std::string(64, 'a'), json::object())->sessao_id,
        std::string(64, 'a'));
    // The command itself resolves null in every case.
    AplicacaoFalsa f;
    EXPECT_EQ(
        invocar(
            f.app, "telemetria_evento",
            json{{"evento", "nao_permitido"}, {"sessaoId", nullptr}, {"detalhes", json::object()}}),
        ok(nullptr));
}

TEST(ComandosJanela, AbrirArquivoSoDentroDaPastaDeRecebidos) {
    // The clock count in the name keeps runs apart, so leftovers of an earlier run don't disturb
    // this one.
    auto base = fs::temp_directory_path() /
                ("telvix-rec-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    auto pasta = base / "Telvix";
    fs::create_directories(pasta / "sub");
    std::ofstream(pasta / "sub" / "a.txt") << "x";
    std::ofstream(base / "fora.txt") << "x";
    // The link itself lies inside the allowed folder while its target lies outside, so a check on
    // the path as written would let it through.
    fs::create_symlink(base / "fora.txt", pasta / "atalho.txt");

    // The result is the canonical path, with links resolved. The expectation is made canonical
    // too, because the temporary folder may itself be reached through a link.
    EXPECT_EQ(item_recebido((pasta / "sub" / "a.txt").string(), {pasta}).value(),
              fs::canonical(pasta / "sub" / "a.txt"));
    // Folders count as received items too, including the destination folder itself.
    EXPECT_TRUE(item_recebido((pasta / "sub").string(), {pasta}));
    EXPECT_TRUE(item_recebido(pasta.string(), {pasta}));
    EXPECT_EQ(item_recebido((pasta / "sumiu.txt").string(), {pasta}).error().texto(),
              "arquivo não encontrado");
    EXPECT_EQ(item_recebido("", {pasta}).error().texto(), "arquivo não encontrado");
    // A relative path gets the same text as a missing file; it is not completed from the working
    // directory.
    EXPECT_EQ(item_recebido("relativo.txt", {pasta}).error().texto(), "arquivo não encontrado");
    // The resolved location decides. The link and the ".." path both begin with the allowed folder
    // as text, yet both lead to fora.txt outside it.
    for (auto fora : {base / "fora.txt", pasta / "atalho.txt", pasta / ".." / "fora.txt",
                      fs::path("/etc/passwd")}) {
        EXPECT_EQ(item_recebido(fora.string(), {pasta}).error().texto(),
                  "arquivo fora da pasta de recebidos")
            << fora;
    }
    // A sibling folder whose name starts like the destination is outside it.
    fs::create_directories(base / "Telvix2");
    std::ofstream(base / "Telvix2" / "b.txt") << "x";
    // "Telvix2" begins with "Telvix", so a comparison of plain text prefixes would accept this
    // file. Paths have to be compared component by component.
    EXPECT_FALSE(item_recebido((base / "Telvix2" / "b.txt").string(), {pasta}));
    fs::remove_all(base);
}
