/*
 * Answers page commands from state already held by the process, and opens extra windows with an
 * optional password. That password crosses two processes: comando_nova_janela_atendimento supplies
 * the real dependencies, abrir_janela_extra checks and launches, and lancar_janela_extra passes
 * the text as inherited data. In the new process consumir_destrava_herdada puts it in
 * SENHA_INICIAL, from which comando_senha_inicial takes it once, so the former has to run before
 * the page asks.
 */
#include "lib/comandos_inline.hpp"

#include "captura_teclas/captura_teclas.hpp"
#include "lib/autostart.hpp"
#include "lib/estado_app.hpp"
#include "lib/estado_atualizacao.hpp"
#include "lib/eventos.hpp"
#include "lib/inicio.hpp"
#include "lib/opcoes.hpp"

#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/lancamento_processo.hpp>
#include <telvix/plataforma/processo.hpp>

#include <algorithm>

namespace telvix::app {

namespace {

using json = nlohmann::json;

constexpr std::string_view VARIAVEL_DESCRITOR_DESTRAVA = "TELVIX_DESTRAVA_FD";

// One code point from the start of `s` (length in *n); U+FFFD and length 1 on bad input.
char32_t decodificar(std::string_view s, std::size_t* n) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // the ASCII test below.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unchecked, so `s` must not be empty; both loops in aparar_espacos test
    // that first.
    const unsigned char c = b(0);
    // `k` is the length of the whole sequence, lead byte included. The size test comes first so
    // that a sequence cut off at the end of the text is not read past it.
    auto cont = [&](std::size_t k) {
        if (s.size() < k)
            return false;
        for (std::size_t i = 1; i < k; ++i)
            if ((b(i) & 0xC0) != 0x80)
                return false;
        return true;
    };
    if (c < 0x80) {
        *n = 1;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(2)) {
        *n = 2;
        // For example C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, the no-break space, which espaco
        // accepts.
        return ((c & 0x1F) << 6) | (b(1) & 0x3F);
    }
    if ((c & 0xF0) == 0xE0 && cont(3)) {
        *n = 3;
        return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    }
    if ((c & 0xF8) == 0xF0 && cont(4)) {
        *n = 4;
        return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    *n = 1;
    // U+FFFD is not a space, so malformed bytes end the trimming and stay in the text. Length 1
    // keeps the callers' loops advancing.
    return 0xFFFD;
}

// Unicode White_Space.
bool espaco(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string aparar_espacos(std::string_view texto) {
    // Leading.
    while (!texto.empty()) {
        std::size_t n = 0;
        if (!espaco(decodificar(texto, &n)))
            break;
        texto.remove_prefix(n);
    }
    // Trailing: walk forwards, remembering where the last non-space ended.
    std::size_t fim = 0, i = 0;
    // Forwards because the lead byte tells a sequence's length. For "Ana B " `fim` goes 1, 2, 3,
    // stays 3 at the inner space, becomes 5, and stays 5 at the last one, giving "Ana B".
    while (i < texto.size()) {
        std::size_t n = 0;
        const char32_t c = decodificar(texto.substr(i), &n);
        i += n;
        if (!espaco(c))
            fim = i;
    }
    return std::string(texto.substr(0, fim));
}

// USER is tried only when USERNAME has no value. A USERNAME that is invalid or nothing but spaces
// ends the search without a name.
std::optional<std::string> nome_atendente() {
    for (auto nome : {"USERNAME", "USER"}) {
        auto v = plataforma::ler_variavel_ambiente(nome);
        if (v.estado == plataforma::LeituraAmbiente::Estado::Invalida)
            return std::nullopt;
        if (!v.tem_valor())
            continue;
        auto aparado = aparar_espacos(v.valor);
        if (aparado.empty())
            return std::nullopt;
        return aparado;
    }
    return std::nullopt;
}

RespostaComando comando_versao_app(ChamadaComando&) {
    return json(std::string(VERSAO));
}

RespostaComando comando_codigo_atual(ChamadaComando& c) {
    // The lambda returns a copy, so the JSON is built outside the access to the shared state. The
    // outer optional comes from `com`, the inner one is the code itself; either being empty
    // answers null.
    auto codigo = c.app.estado_app().codigo.com([](auto& v) { return v; });
    if (!codigo || !*codigo)
        return json(nullptr);
    return json(**codigo);
}

RespostaComando comando_modo_atender_apenas(ChamadaComando&) {
    return json(tem_opcao_atender());
}

RespostaComando comando_nome_atendente(ChamadaComando&) {
    auto nome = nome_atendente();
    return nome ? json(*nome) : json(nullptr);
}

RespostaComando comando_senha_inicial(ChamadaComando&) {
    // Reads and clears in a single access, so the password is handed out once and a second call
    // answers null.
    auto senha = SENHA_INICIAL.com(
        [](std::optional<std::string>& v) { return std::exchange(v, std::nullopt); });
    if (!senha || !*senha)
        return json(nullptr);
    return json(**senha);
}

RespostaComando comando_definir_sessoes_viewer(ChamadaComando& c) {
    // Caps the page's number: 2 is stored as 2, 7 as 3. The relaxed store publishes this number
    // alone and orders no other data.
    c.app.estado_app().sessoes_viewer.store(std::min<std::uint64_t>(c.args.inteiro("total"), 3),
                                            std::memory_order_relaxed);
    return json(nullptr);
}

RespostaComando comando_responder_atualizacao_automatica(ChamadaComando& c) {
    const auto& texto = c.args.texto("resposta");
    std::optional<RespostaAtualizacao> r;
    if (texto == "agora")
        r = RespostaAtualizacao::Agora;
    else if (texto == "adiar")
        r = RespostaAtualizacao::Adiar;
    // Any other text leaves the stored answer as it was, and the command still resolves with null.
    if (r)
        c.app.estado_atualizacao().resposta.executar([&](auto& v) { v = r; });
    return json(nullptr);
}

RespostaComando comando_autostart_ativo(ChamadaComando&) {
    return json(autostart_ativo());
}

RespostaComando comando_autostart_gerenciado(ChamadaComando&) {
    return json(autostart_gerenciado());
}

RespostaComando comando_definir_autostart(ChamadaComando& c) {
    auto r = definir_autostart(c.args.booleano("ativo"));
    if (!r)
        return std::unexpected(r.error());
    // Answers with the state that definir_autostart reports, not with the one requested.
    return json(*r);
}

Resultado<void> abrir_janela_extra(const std::optional<std::string>& senha,
                                   const DependenciasJanelaExtra& dep) {
    // Comes before the pause check, so a password refused for its length does not use up the
    // pause.
    if (senha && senha->size() > TAMANHO_MAXIMO_SENHA_JANELA)
        return falha("senha acima do limite permitido");
    const auto agora = dep.agora();
    {
        // Test and update share one lock, so two simultaneous calls cannot both pass. The instant
        // is stored before the launch, which means a failed launch also starts the pause; the lock
        // is released before the process is started.
        auto g = dep.ultima->travar();
        if (g.envenenado())
            return falha("controle de janelas indisponível");
        // A reading earlier than the stored instant counts as too soon as well.
        if (*g && (agora < **g || agora - **g < PAUSA_ENTRE_JANELAS))
            return falha("aguarde um instante antes de abrir outra janela");
        *g = agora;
    }
    auto exe = dep.executavel();
    if (!exe)
        return falha("executável atual: " + exe.error().texto());
    std::optional<std::string> entregar;
    if (senha && !senha->empty())
        entregar = senha;
    if (auto r = dep.lancar(*exe, entregar); !r)
        return falha("abrir nova janela: " + r.error().texto());
    return {};
}

Resultado<void> lancar_janela_extra(const std::filesystem::path& executavel,
                                    const std::optional<std::string>& senha) {
    // The command line carries only --atender; the password goes through the inherited data, and
    // without one both options keep their defaults.
    plataforma::OpcoesLancamento op;
    if (senha) {
        op.dados_herdados = *senha;
        op.variavel_descritor = std::string(VARIAVEL_DESCRITOR_DESTRAVA);
    }
    return plataforma::lancar_destacado(executavel, {"--atender"}, op);
}

void consumir_destrava_herdada() {
    // A longer password is read as none and dropped, like an overlong TELVIX_DESTRAVA.
    auto dados =
        plataforma::ler_dados_herdados(VARIAVEL_DESCRITOR_DESTRAVA, TAMANHO_MAXIMO_DESTRAVA);
    // Invalid UTF-8 is dropped here because the value later becomes a JSON string, and
    // nlohmann::json throws when it serializes one that is not valid UTF-8.
    if (!dados || dados->empty() || !plataforma::utf8_valido(*dados))
        return;
    SENHA_INICIAL.executar([&](std::optional<std::string>& v) { v = std::move(*dados); });
}

RespostaComando comando_nova_janela_atendimento(ChamadaComando& c) {
    // Filled by position, so the order must follow the struct. ULTIMA_JANELA_EXTRA outlives the
    // call, which is what makes the pause hold from one invocation to the next.
    DependenciasJanelaExtra dep{
        [] { return std::chrono::steady_clock::now(); },
        [] { return plataforma::caminho_executavel(); },
        lancar_janela_extra,
        &ULTIMA_JANELA_EXTRA,
    };
    auto r = abrir_janela_extra(c.args.texto_opcional("senha"), dep);
    if (!r)
        return std::unexpected(r.error());
    return json(nullptr);
}

RespostaComando comando_captura_teclas_ativa(ChamadaComando& c) {
    Aplicacao& app = c.app;
    // The callback can run after this body has returned, so it refers to the application and not
    // to `c`, which ends with the invocation.
    captura_teclas_ativa(c.args.booleano("ativa"), app.shell(), [&app](const TeclaSistema& t) {
        app.shell().emitir_ordenado(EVENTO_TECLA_SISTEMA, json_tecla_sistema(t));
    });
    return nlohmann::json(nullptr);
}

}  // namespace telvix::app
