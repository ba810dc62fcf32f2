/*
 * Turns the JSON payload of a transfer's first frame into a checked manifest, or into a reason
 * code. ler_manifesto_transferencia checks the version, id and root, reads the declared items, and
 * passes them to validar_itens_manifesto for the path, duplicate and size rules. The helpers at
 * the top build the lower-case key by which duplicates are found. The first failing check decides
 * the code, so reordering checks changes what the agent is told.
 */
#include "transferencia/manifesto.hpp"

#include <telvix/core/json_limitado.hpp>
#include <telvix/core/log.hpp>

#include <algorithm>
#include <cwctype>
#include <limits>
#include <locale>
#include <unordered_set>

namespace telvix::app {

namespace {

constexpr std::string_view ALVO = "telvix_app_lib::transferencia";

// A view without a copy: the payload must outlive it.
std::string_view como_texto(std::span<const std::uint8_t> payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// Decodes one character of valid UTF-8 at `i` and advances `i`.
char32_t proximo_caractere(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and its low bits start the value. For C3 A9, n is 2, cp
    // starts as 3, and (3 << 6) | 0x29 gives U+00E9.
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // The bound on `i + k` stops a cut-off sequence from being read past the end; `i` may then end
    // beyond the size, which the caller's `<` test tolerates.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += n;
    return cp;
}

// The inverse of proximo_caractere: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void acrescentar_utf8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
        s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Lower case by the Unicode mappings of the C.UTF-8 locale, so that names which a
// case-insensitive file system would merge count as the same.
std::string minusculas_unicode(std::string_view s) {
    static const std::locale local = [] {
        try {
            return std::locale("C.UTF-8");
        } catch (const std::exception&) {
            // std::locale throws when the system lacks this locale. The classic one keeps the
            // check working, but letters outside ASCII are then no longer folded.
            return std::locale::classic();
        }
    }();
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(local);
    std::string saida;
    saida.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = proximo_caractere(s, i);
        // ctype::tolower maps one character to one, so this two-character result has to be written
        // by hand.
        if (cp == 0x130) {  // capital I with dot above lowers to "i" and a combining dot
            saida += "i\xCC\x87";
            continue;
        }
        acrescentar_utf8(saida, static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(cp))));
    }
    return saida;
}

bool id_caractere_valido(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

std::uint64_t ManifestoTransferencia::tamanho_total() const {
    std::uint64_t total = 0;
    for (const auto& item : itens) {
        auto t = item.tamanho.value_or(0);
        // Saturates instead of wrapping: the comparison is made by subtraction, so it cannot
        // overflow itself. With 5 left below the maximum, adding 10 gives the maximum. Folders add
        // 0.
        total = t > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + t;
    }
    return total;
}

bool id_transferencia_valido(std::string_view id) {
    return !id.empty() && id.size() <= LIMITE_BYTES_ID_TRANSFERENCIA &&
           std::all_of(id.begin(), id.end(), id_caractere_valido);
}

std::expected<std::vector<ItemTransferencia>, ErroManifesto> validar_itens_manifesto(
    const std::vector<ItemDeclarado>& itens) {
    using T = ErroManifesto::Tipo;
    // Exactly 20000 items pass. Testing the count first bounds the work and the memory below.
    if (itens.size() > LIMITE_ITENS_TRANSFERENCIA) {
        return std::unexpected(ErroManifesto{T::ItensDemais});
    }
    std::vector<ItemTransferencia> validos;
    validos.reserve(itens.size());
    std::unordered_set<std::string> vistos;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < itens.size(); ++i) {
        auto caminho = sanear_caminho_relativo(itens[i].caminho);
        if (!caminho) {
            return std::unexpected(ErroManifesto{T::Caminho, caminho.error(), i});
        }
        // The key is built from the cleaned components, so the separator used does not matter:
        // "Docs/A.txt" and "docs\a.TXT" both become "docs\a.txt", and the second one's index is
        // reported.
        if (!vistos.insert(minusculas_unicode(caminho->texto())).second) {
            return std::unexpected(ErroManifesto{T::CaminhoDuplicado, MotivoCaminho::Vazio, i});
        }
        if (itens[i].tamanho) {
            auto t = *itens[i].tamanho;
            // The sum saturates so that a huge declared size cannot wrap round to a small total
            // and slip under the limit. A total equal to the limit is accepted.
            total = t > std::numeric_limits<std::uint64_t>::max() - total
                        ? std::numeric_limits<std::uint64_t>::max()
                        : total + t;
            if (total > LIMITE_BYTES_TRANSFERENCIA) {
                return std::unexpected(ErroManifesto{T::TamanhoTotalExcedido});
            }
        }
        validos.push_back(ItemTransferencia{std::move(*caminho), itens[i].tamanho});
    }
    return validos;
}

std::string motivo_erro_manifesto(const ErroManifesto& erro) {
    using T = ErroManifesto::Tipo;
    std::string motivo;
    bool com_indice = false;
    switch (erro.tipo) {
        case T::ItensDemais:
            motivo = "itens_demais";
            break;
        case T::TamanhoTotalExcedido:
            motivo = "tamanho_total_excedido";
            break;
        case T::Caminho:
            motivo = texto_motivo_caminho(erro.motivo);
            com_indice = true;
            break;
        case T::CaminhoDuplicado:
            motivo = "caminho_duplicado";
            com_indice = true;
            break;
    }
    // The index, counted from 0, is logged only where one item is at fault; the other two reasons
    // concern the whole list. The path itself is not logged.
    if (com_indice) {
        log::warn(ALVO, "manifesto de transferência recusado",
                  {log::campo("motivo", motivo), log::campo("indice", erro.indice)});
    } else {
        log::warn(ALVO, "manifesto de transferência recusado", {log::campo("motivo", motivo)});
    }
    return motivo;
}

Resultado<ManifestoTransferencia> ler_manifesto_transferencia(
    std::span<const std::uint8_t> payload) {
    auto doc = ler_json_limitado(como_texto(payload));
    if (!doc) {
        return falha("json_invalido");
    }
    const auto& j = *doc;
    // The presence test must come before j["v"], since indexing a const object by a missing key is
    // undefined. The number 2.0 and the text "2" are both refused.
    if (!j.is_object() || j.empty() || !j.contains("v") || !j["v"].is_number_unsigned() ||
        j["v"].get<std::uint64_t>() != 2) {
        return falha("versao_incompativel");
    }
    ManifestoTransferencia m;
    auto id = j.find("id");
    if (id == j.end() || !id->is_string() ||
        !id_transferencia_valido(id->get_ref<const std::string&>())) {
        return falha("id_invalido");
    }
    m.id = id->get<std::string>();

    auto raiz_json = j.find("raiz");
    // A missing or non-text root goes through the path rules as empty text, so it has no reason
    // code of its own.
    std::string raiz_texto =
        (raiz_json != j.end() && raiz_json->is_string()) ? raiz_json->get<std::string>() : "";
    auto raiz = sanear_caminho_relativo(raiz_texto);
    if (!raiz) {
        return falha(std::string(texto_motivo_caminho(raiz.error())));
    }
    // "a/b" passes the path rules but has two components; the root must be a single folder name.
    if (raiz->componentes.size() != 1) {
        return falha("raiz_composta");
    }
    m.raiz = raiz->componentes.front();

    auto itens_json = j.find("itens");
    if (itens_json == j.end() || !itens_json->is_array()) {
        return falha("itens_ausentes");
    }
    // Every element is read before any path is checked.
    std::vector<ItemDeclarado> declarados;
    // An array of 50000 elements reserves room for 20001. The count is refused only after the
    // loop, so a malformed element is reported ahead of "itens_demais".
    declarados.reserve(std::min(itens_json->size(), LIMITE_ITENS_TRANSFERENCIA + 1));
    for (const auto& e : *itens_json) {
        if (!e.is_object()) {
            return falha("item_invalido");
        }
        auto p = e.find("p");
        if (p == e.end() || !p->is_string()) {
            return falha("item_invalido");
        }
        auto s = e.find("s");
        // A folder must say so with an explicit null; leaving "s" out is an error, so a forgotten
        // size is not taken for a folder.
        if (s == e.end()) {
            return falha("tamanho_ausente");
        }
        ItemDeclarado item{p->get<std::string>(), std::nullopt};
        // Negative numbers and fractions, 3.0 included, are not unsigned and end in
        // "tamanho_invalido".
        if (s->is_number_unsigned()) {
            item.tamanho = s->get<std::uint64_t>();
        } else if (!s->is_null()) {
            return falha("tamanho_invalido");
        }
        declarados.push_back(std::move(item));
    }
    // An empty array is accepted and leaves the manifest without items.
    if (!declarados.empty()) {
        auto itens = validar_itens_manifesto(declarados);
        if (!itens) {
            return falha(motivo_erro_manifesto(itens.error()));
        }
        m.itens = std::move(*itens);
    }
    auto solto = j.find("solto");
    // Needs the validated items, so it comes last. A request that does not fit is ignored, not
    // refused: a lone file "a.txt" can be loose, "sub/a.txt" cannot.
    m.solto = solto != j.end() && solto->is_boolean() && solto->get<bool>() &&
              m.itens.size() == 1 && m.itens.front().arquivo() &&
              m.itens.front().caminho.componentes.size() == 1;
    return m;
}

// Looks at this one key alone; true does not mean that the manifest is valid.
bool manifesto_pede_pasta_escolhida(std::span<const std::uint8_t> payload) {
    auto doc = ler_json_limitado(como_texto(payload));
    if (!doc || !doc->is_object()) {
        return false;
    }
    auto destino = doc->find("destino");
    return destino != doc->end() && destino->is_string() &&
           destino->get_ref<const std::string&>() == "escolhido";
}

}  // namespace telvix::app
