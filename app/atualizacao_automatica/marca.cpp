/*
 * Converts the update mark between JSON text and a `Marca`, and settles at start-up what a mark
 * found on disk means. `registrar_marca` writes an unreported mark by way of `serializar_marca`
 * and `gravar_marca`; a later `conferir_marca` reads it back through `ler_marca` and compares its
 * target with the running version. The file is the state carried between runs: `registrada` tells
 * the next start that the failure has been reported, and deleting the file closes the case.
 */
#include "atualizacao_automatica/marca.hpp"

#include "lib/identificadores.hpp"
#include "update/json_estrito.hpp"
#include "update/versao.hpp"

#include <telvix/core/log.hpp>

#include <system_error>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::atualizacao_automatica::marca";

// A signed value is cast only after the check for zero or more, so -1 gives none instead of
// wrapping to 18446744073709551615. Fractions such as 7.5 and strings give none too.
std::optional<std::uint64_t> ler_em(const nlohmann::json& v) {
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// A null pointer stands for an absent field. Only `registrada` may be absent, but when present it
// must be a boolean. The types are checked before `get`, which would throw on a mismatch.
Resultado<Marca> montar(const nlohmann::json* de, const nlohmann::json* para,
                        const nlohmann::json* modo, const nlohmann::json* em,
                        const nlohmann::json* registrada) {
    if (!de || !para || !modo || !em)
        return falha("marca sem um dos campos obrigatórios");
    if (!de->is_string() || !para->is_string() || !modo->is_string())
        return falha("campo de texto da marca com outro tipo");
    auto instante = ler_em(*em);
    if (!instante)
        return falha("`em` da marca não é um inteiro não negativo");
    if (registrada && !registrada->is_boolean())
        return falha("`registrada` da marca não é booleano");
    return Marca{de->get<std::string>(), para->get<std::string>(), modo->get<std::string>(),
                 *instante, registrada && registrada->get<bool>()};
}

// The `error_code` overload keeps a failed deletion from throwing; the mark is then met again at
// the next start.
void apagar(const std::filesystem::path& arquivo) {
    std::error_code ec;
    std::filesystem::remove(arquivo, ec);
}

}  // namespace

Resultado<Marca> ler_marca(std::string_view texto) {
    auto lido = ler_json_estrito(texto);
    if (!lido)
        return std::unexpected(lido.error());
    const auto& j = *lido;
    if (j.is_array()) {
        if (j.size() != 5)
            return falha("marca em lista precisa de exatamente 5 valores");
        // The pointers lead into `lido`, which outlives the call, and `montar` copies the values
        // out.
        return montar(&j[0], &j[1], &j[2], &j[3], &j[4]);
    }
    if (!j.is_object())
        return falha("a marca não é um objeto JSON");
    auto campo = [&](const char* nome) -> const nlohmann::json* {
        auto it = j.find(nome);
        return it == j.end() ? nullptr : &*it;
    };
    return montar(campo("de"), campo("para"), campo("modo"), campo("em"), campo("registrada"));
}

std::string serializar_marca(const Marca& m) {
    nlohmann::ordered_json j;
    j["de"] = m.de;
    j["para"] = m.para;
    j["modo"] = m.modo;
    j["em"] = m.em;
    j["registrada"] = m.registrada;
    // `replace` writes U+FFFD for invalid UTF-8, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, FonteErro> gravar_marca(const std::filesystem::path& arquivo,
                                            const Marca& marca) {
    return gravar_arquivo_atomico(arquivo, serializar_marca(marca));
}

void registrar_marca(const std::filesystem::path& arquivo, std::string_view versao_atual,
                     std::string_view para, ModoAtualizacao modo, std::uint64_t agora_unix) {
    Marca m{std::string(versao_atual), std::string(para), std::string(texto_modo(modo)), agora_unix,
            false};
    if (auto r = gravar_marca(arquivo, m); !r)
        log::warn(ALVO, "não gravou a marca da atualização",
                  {log::campo("erro", r.error().exibir())});
}

std::optional<std::string> conferir_marca(const AmbienteMarca& amb) {
    auto texto = ler_texto_pequeno(amb.arquivo);
    if (!texto)
        return std::nullopt;
    auto lida = ler_marca(*texto);
    // A mark that cannot be read would otherwise be found again at every start, forever.
    if (!lida) {
        log::warn(ALVO, "marca de atualização ilegível apagada",
                  {log::campo("erro", lida.error().texto())});
        apagar(amb.arquivo);
        return std::nullopt;
    }
    const Marca& m = *lida;
    // A target that is not a version says nothing about whether the update took effect.
    if (!partes_versao(m.para)) {
        log::warn(ALVO, "marca de atualização com versão inválida apagada",
                  {log::campo("para", m.para)});
        apagar(amb.arquivo);
        return std::nullopt;
    }
    // A launch time in the future cannot be trusted to end the one-day hold: it counts as old.
    const bool futura = m.em > amb.agora_unix;
    // Subtracting a later launch time would wrap the unsigned result, hence the 0. With the time
    // at 1000000, a launch at 913600 gives 86400 and is old; one at 913601 gives 86399 and is not.
    const std::uint64_t idade = futura ? 0 : amb.agora_unix - m.em;
    const bool velha = futura || idade >= IDADE_MAXIMA_MARCA;
    // Telemetry gets one of three fixed words, whatever text the file holds. The match is exact,
    // so "Automatica" becomes "desconhecido".
    const std::string rotulo =
        m.modo == "automatica" || m.modo == "assistida" ? m.modo : "desconhecido";
    auto telemetria = [&](std::string_view evento, nlohmann::json detalhes) {
        if (amb.telemetria)
            amb.telemetria(evento, std::move(detalhes));
    };

    // A target equal to or older than the running version counts as applied, even when an earlier
    // start had recorded a failure.
    if (!versao_maior(m.para, amb.versao_atual)) {
        telemetria(
            "atualizacao_aplicada",
            nlohmann::json{{"de", m.de}, {"para", m.para}, {"modo", rotulo}, {"segundos", idade}});
        apagar(amb.arquivo);
        return std::nullopt;
    }
    // The failure was reported at an earlier start, so this branch sends nothing and only decides
    // whether the hold still lasts.
    if (m.registrada) {
        if (velha) {
            apagar(amb.arquivo);
            return std::nullopt;
        }
        return m.para;
    }
    log::warn(ALVO, "o instalador rodou e a versão não mudou", {log::campo("para", m.para)});
    telemetria("atualizacao_nao_aplicou",
               nlohmann::json{{"versao_alvo", m.para}, {"modo", rotulo}, {"segundos", idade}});
    // The copy keeps the original `em`, so the day is counted from the launch and not from this
    // start. A failed rewrite does not change the answer given below.
    Marca registrada = m;
    registrada.registrada = true;
    (void)gravar_marca(amb.arquivo, registrada);
    // An old mark is still reported and rewritten first; the next start that finds it recorded
    // deletes it.
    if (velha)
        return std::nullopt;
    return m.para;
}

}  // namespace telvix::app
