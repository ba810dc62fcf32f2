/*
 * Answers the page's synchronous commands on its window, the log, the clipboard, received files
 * and telemetry. Each command takes its arguments from the call, leaves the work to the window,
 * the platform layer or another module, and answers with JSON, null when there is nothing to tell.
 * Three filters hold the rules on page input and need no window, so they can be called on their
 * own: linha_viewer_segura for log lines, item_recebido for paths and filtrar_telemetria_pagina
 * for events.
 */
#include "lib/comandos_janela.hpp"

#include "desktop/clipboard.hpp"
#include "lib/estado_desktop.hpp"
#include "lib/inicio.hpp"
#include "transferencia/destino.hpp"

#include <telvix/core/log.hpp>
#include <telvix/plataforma/lancamento_processo.hpp>

#include <array>
#include <system_error>

namespace telvix::app {

namespace {

using json = nlohmann::json;

// The size is written out: a name added without raising it does not compile, while a size too
// large leaves an empty entry that an empty event name would match.
constexpr std::array<std::string_view, 19> EVENTOS_PERMITIDOS{
    "aba_criada",
    "aba_ativada",
    "aba_encerrada",
    "limite_abas_atingido",
    "sessao_viewer_encerrada",
    "clip_gravado",
    "clip_enviado",
    "clip_enviado_cliente",
    "monitor_troca_ignorada",
    "ice_restart",
    "ice_reconectado",
    "ice_diagnostico",
    "buffer_pico",
    "sessao_metricas",
    "viewer_metricas_v2",
    "viewer_video_metricas_v2",
    "perfil_latencia_aplicado",
    "transferencia_viewer_concluida",
    "transferencia_viewer_falhou",
};
// Counts only the members of the outer object: 24 pass, 25 drop the whole event.
constexpr std::size_t MAXIMO_DETALHES = 24;

// Takes 1 to 64 ASCII letters, digits, '-', '.' or '_'. The ranges are compared directly, so the
// locale has no say, and a byte of an accented letter fails.
bool sessao_id_valido(std::string_view s) {
    if (s.empty() || s.size() > 64)
        return false;
    for (unsigned char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::shared_ptr<plataforma::Janela> janela_da_chamada(ChamadaComando& c) {
    return c.app.shell().janela(c.janela);
}

}  // namespace

// Decodes one code point at a time to judge it, but copies the original bytes. For E2 82 AC the
// lead byte gives k = 3 and cp = 2; the next two bytes make it 0x82 and then 0x20AC, the euro
// sign, and all three bytes are kept.
std::string linha_viewer_segura(std::string_view texto) {
    std::string saida;
    saida.reserve(std::min(texto.size(), TAMANHO_MAXIMO_LINHA_VIEWER));
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(texto[k]); };
    while (i < texto.size()) {
        const unsigned char c = b(i);
        std::size_t n = 0;
        char32_t cp = 0xFFFD;
        if (c < 0x80) {
            n = 1;
            cp = c;
        } else {
            // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such
            // as a stray continuation byte.
            std::size_t k = (c & 0xE0) == 0xC0   ? 2
                            : (c & 0xF0) == 0xE0 ? 3
                            : (c & 0xF8) == 0xF0 ? 4
                                                 : 0;
            // The length test must come before the loop, which would otherwise read past the end
            // when the text stops in the middle of a character.
            bool ok = k != 0 && i + k <= texto.size();
            for (std::size_t j = 1; ok && j < k; ++j)
                ok = (b(i + j) & 0xC0) == 0x80;
            if (ok) {
                cp = k == 2 ? (c & 0x1F) : k == 3 ? (c & 0x0F) : (c & 0x07);
                for (std::size_t j = 1; j < k; ++j)
                    cp = (cp << 6) | (b(i + j) & 0x3F);
                // Rejects overlong forms, surrogates and values past Unicode's end: C0 AF decodes
                // to 0x2F, below the two-byte minimum of 0x80, so it is invalid.
                const char32_t minimo = k == 2 ? 0x80 : k == 3 ? 0x800 : 0x10000;
                if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    ok = false;
            }
            // An invalid sequence uses up one byte only, so decoding resumes at the very next one:
            // E2 82 followed by 'A' gives two replacement characters and then the 'A'.
            n = ok ? k : 1;
            if (!ok)
                cp = 0xFFFD;
        }
        // Line feed and carriage return are among these, so one page message cannot spread over
        // several log lines.
        const bool controle =
            cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
        if (!controle) {
            // A genuine U+FFFD in the input has n = 3 and is copied; n = 1 tells an invalid byte,
            // which grows to three bytes in the output.
            std::string_view pedaco =
                cp == 0xFFFD && n == 1 ? std::string_view("\xEF\xBF\xBD") : texto.substr(i, n);
            // The bound is on output bytes and a character goes in whole or not at all: with 4095
            // bytes written, a two-byte character ends the line there.
            if (saida.size() + pedaco.size() > TAMANHO_MAXIMO_LINHA_VIEWER)
                break;
            saida.append(pedaco);
        }
        i += n;
    }
    return saida;
}

Resultado<std::filesystem::path> item_recebido(std::string_view caminho,
                                               const std::vector<std::filesystem::path>& pastas) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path item(caminho);
    // symlink_status looks at the link itself, so a link with a missing target passes here and
    // fails in canonical below, with the same text.
    if (caminho.empty() || !item.is_absolute() || !fs::exists(fs::symlink_status(item, ec)) || ec)
        return falha("arquivo não encontrado");
    auto real = fs::canonical(item, ec);
    if (ec)
        return falha("arquivo não encontrado");
    // Both sides are resolved before they are compared, so "..", or a link that leads out of the
    // folder, does not count as inside. A folder that cannot be resolved is skipped and the others
    // are still tried.
    for (const auto& pasta : pastas) {
        auto raiz = fs::canonical(pasta, ec);
        if (ec)
            continue;
        // Compares whole path components: /u/Recebidos does not hold /u/Recebidos2/a, which a
        // plain text prefix would accept. Reaching the end of raiz means the item is that folder
        // or lies below it.
        auto fim = std::mismatch(raiz.begin(), raiz.end(), real.begin(), real.end()).first;
        if (fim == raiz.end())
            return real;
    }
    return falha("arquivo fora da pasta de recebidos");
}

std::optional<EventoTelemetriaPagina> filtrar_telemetria_pagina(
    const std::string& evento, const std::optional<std::string>& sessao_id, const json& detalhes) {
    if (std::find(EVENTOS_PERMITIDOS.begin(), EVENTOS_PERMITIDOS.end(), evento) ==
        EVENTOS_PERMITIDOS.end())
        return std::nullopt;
    if (!detalhes.is_object() || detalhes.size() > MAXIMO_DETALHES)
        return std::nullopt;
    EventoTelemetriaPagina e;
    e.evento = evento;
    // A malformed id is left out but the event still goes, unlike a bad name or bad details, which
    // drop it.
    if (sessao_id && sessao_id_valido(*sessao_id))
        e.sessao_id = sessao_id;
    for (auto it = detalhes.begin(); it != detalhes.end(); ++it)
        e.detalhes[it.key()] = it.value();
    return e;
}

RespostaComando comando_modo_instalado(ChamadaComando& c) {
    return json(c.app.estado_desktop().instalado.load(std::memory_order_relaxed));
}

RespostaComando comando_servidor_url(ChamadaComando&) {
    return json(url_servidor());
}

RespostaComando comando_log_viewer(ChamadaComando& c) {
    log::info("viewer", linha_viewer_segura(c.args.texto("msg")));
    return json(nullptr);
}

// A failed read is answered as empty text, so the page cannot tell it from an empty clipboard.
RespostaComando comando_ler_clipboard(ChamadaComando& c) {
    return json(ler_texto_clipboard(c.app).value_or(""));
}

RespostaComando comando_gravar_clipboard(ChamadaComando& c) {
    return json(gravar_texto_clipboard(c.app, c.args.texto("texto")));
}

RespostaComando comando_tela_cheia(ChamadaComando& c) {
    janela_da_chamada(c)->tela_cheia(c.args.booleano("ativar"));
    return json(nullptr);
}

RespostaComando comando_janela_minimizar(ChamadaComando& c) {
    janela_da_chamada(c)->minimizar();
    return json(nullptr);
}

RespostaComando comando_janela_maximizar(ChamadaComando& c) {
    auto j = janela_da_chamada(c);
    // A state that could not be read counts as not maximised, so the window is then maximised.
    auto maximizada = j->maximizada();
    if (maximizada && *maximizada)
        j->restaurar();
    else
        j->maximizar();
    return json(nullptr);
}

RespostaComando comando_janela_fechar(ChamadaComando& c) {
    janela_da_chamada(c)->fechar();
    return json(nullptr);
}

// Passes on the resolved path from item_recebido, not the page's text, and opens a folder even
// when the item is a file, so the file itself is not launched.
RespostaComando comando_abrir_arquivo(ChamadaComando& c) {
    auto item = item_recebido(c.args.texto("caminho"), pastas_com_recebidos());
    if (!item)
        return std::unexpected(item.error());
    // The file manager opens the folder that holds the item.
    auto pasta = std::filesystem::is_directory(*item) ? *item : item->parent_path();
    auto r = plataforma::abrir_com_aplicativo_padrao(pasta.string());
    if (!r)
        return std::unexpected(r.error());
    return json(nullptr);
}

RespostaComando comando_abrir_pagina_download(ChamadaComando&) {
    if (!plataforma::abrir_com_aplicativo_padrao(TELVIX_PAGINA_DOWNLOAD))
        return falha("não foi possível abrir a página de download");
    return json(nullptr);
}

// The answer is null whether the event was sent or dropped.
RespostaComando comando_telemetria_evento(ChamadaComando& c) {
    auto e = filtrar_telemetria_pagina(c.args.texto("evento"), c.args.texto_opcional("sessaoId"),
                                       c.args.objeto("detalhes"));
    if (e)
        enviar_telemetria_pagina(*e);
    return json(nullptr);
}

}  // namespace telvix::app
