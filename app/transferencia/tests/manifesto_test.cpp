/*
 * Checks how the JSON text of a transfer manifest turns into a validated structure, and how binary
 * frames and new-item indices are decoded. Small builders start from one valid manifest and
 * replace or drop a single key, so a refusal can be traced to that change. The resulting text goes
 * through ler to the parser, and refusals are compared as text codes or whole error values. Where
 * an input breaks two rules at once, the expected code also pins which check runs first.
 */
#include "transferencia/manifesto.hpp"
#include "transferencia/quadros.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace telvix::app;
using nlohmann::json;

namespace {

// The span borrows the string's storage. A temporary such as base().dump() is fine inside one
// expression, but a span kept in a variable would outlive it.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Callers read id and raiz after the text passed here may be gone, as with j.dump() below, so the
// result has to own its strings.
telvix::Resultado<ManifestoTransferencia> ler(const std::string& texto) {
    return ler_manifesto_transferencia(bytes(texto));
}

// A std::string argument matches the other overload exactly, so raw and broken text reaches the
// parser as it is instead of being quoted as a JSON string.
telvix::Resultado<ManifestoTransferencia> ler(const json& j) {
    return ler(j.dump());
}

// One file of 10 bytes and one folder. A null "s" marks a folder, while a missing "s" is an error.
json base() {
    return {{"v", 2},
            {"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"raiz", "Fotos"},
            {"itens", json::array({{{"p", "a.jpg"}, {"s", 10}}, {{"p", "sub"}, {"s", nullptr}}})}};
}

// Takes the object by value, so the caller's copy stays unchanged. The key is added when absent
// and overwritten when present.
json com(json j, const std::string& chave, json valor) {
    j[chave] = std::move(valor);
    return j;
}

json sem(json j, const std::string& chave) {
    j.erase(chave);
    return j;
}

// The explicit vector keeps the list an array. nlohmann::json may read a bare brace list of
// string-first pairs as an object.
json itens(std::vector<json> lista) {
    return com(base(), "itens", json(lista));
}

}  // namespace

TEST(Manifesto, Aceito) {
    auto m = ler(base());
    ASSERT_TRUE(m.has_value()) << m.error().texto();
    EXPECT_EQ(m->id, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(m->raiz, "Fotos");
    EXPECT_FALSE(m->solto);
    ASSERT_EQ(m->itens.size(), 2u);
    EXPECT_EQ(m->itens[0].caminho.componentes, std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(m->itens[0].tamanho, 10u);
    EXPECT_FALSE(m->itens[1].arquivo());
    // The folder adds nothing to the total: 10 plus no size gives 10.
    EXPECT_EQ(m->tamanho_total(), 10u);
}

TEST(Manifesto, Recusas) {
    // 128 characters is the longest id accepted, so one more letter makes the shortest one that is
    // too long.
    std::string id128(128, 'a');
    // "{}" lacks the id and the items too, yet reports the version, so that check comes first. The
    // version must be a JSON integer: 2.0 is refused although it equals 2. The 200 nested arrays
    // are balanced, so only their depth can refuse them. "Pasta/x.txt" and "pasta\X.TXT" collide
    // because separator style and letter case are ignored.
    const std::pair<std::string, std::string> casos[] = {
        {"{", "json_invalido"},
        {R"({"v":2} x)", "json_invalido"},
        {"\xff", "json_invalido"},
        {std::string(200, '[') + std::string(200, ']'), "json_invalido"},
        {"[]", "versao_incompativel"},
        {"{}", "versao_incompativel"},
        {"2", "versao_incompativel"},
        {com(base(), "v", 2.0).dump(), "versao_incompativel"},
        {com(base(), "v", "2").dump(), "versao_incompativel"},
        {com(base(), "v", -2).dump(), "versao_incompativel"},
        {com(base(), "v", 1).dump(), "versao_incompativel"},
        {sem(base(), "v").dump(), "versao_incompativel"},
        {sem(base(), "id").dump(), "id_invalido"},
        {com(base(), "id", "").dump(), "id_invalido"},
        {com(base(), "id", id128 + "a").dump(), "id_invalido"},
        {com(base(), "id", "a b").dump(), "id_invalido"},
        {com(base(), "id", "a.b").dump(), "id_invalido"},
        {com(base(), "id", "çã").dump(), "id_invalido"},
        {com(base(), "id", 5).dump(), "id_invalido"},
        {sem(base(), "raiz").dump(), "vazio"},
        {com(base(), "raiz", 7).dump(), "vazio"},
        {com(base(), "raiz", "a/b").dump(), "raiz_composta"},
        {com(base(), "raiz", "..").dump(), "travessia"},
        {com(base(), "raiz", "/etc").dump(), "absoluto"},
        {sem(base(), "itens").dump(), "itens_ausentes"},
        {com(base(), "itens", json::object()).dump(), "itens_ausentes"},
        {itens({"a"}).dump(), "item_invalido"},
        {itens({{{"s", 1}}}).dump(), "item_invalido"},
        {itens({{{"p", 1}, {"s", 1}}}).dump(), "item_invalido"},
        {itens({{{"p", "a"}}}).dump(), "tamanho_ausente"},
        {itens({{{"p", "a"}, {"s", -1}}}).dump(), "tamanho_invalido"},
        {itens({{{"p", "a"}, {"s", 1.5}}}).dump(), "tamanho_invalido"},
        {itens({{{"p", "a"}, {"s", "1"}}}).dump(), "tamanho_invalido"},
        {itens({{{"p", "a"}, {"s", true}}}).dump(), "tamanho_invalido"},
        {itens({{{"p", "a"}, {"s", json::array()}}}).dump(), "tamanho_invalido"},
        {itens({{{"p", "a"}, {"s", json::object()}}}).dump(), "tamanho_invalido"},
        // Every element is read before any path: the missing size of item 3 wins over the
        // bad path of item 1.
        {itens({{{"p", "a"}, {"s", 1}},
                {{"p", "../x"}, {"s", 1}},
                {{"p", "b"}, {"s", 1}},
                {{"p", "c"}}})
             .dump(),
         "tamanho_ausente"},
        {itens({{{"p", "a/../b"}, {"s", 1}}}).dump(), "travessia"},
        {itens({{{"p", "Pasta/x.txt"}, {"s", 1}}, {{"p", "pasta\\X.TXT"}, {"s", 2}}}).dump(),
         "caminho_duplicado"},
        {itens({{{"p", "a"}, {"s", 5368709120}}, {{"p", "b"}, {"s", 1}}}).dump(),
         "tamanho_total_excedido"},
        {itens({{{"p", "a"}, {"s", 18446744073709551615u}},
                {{"p", "b"}, {"s", 18446744073709551615u}}})
             .dump(),
         "tamanho_total_excedido"},
    };
    for (const auto& [texto, motivo] : casos) {
        auto m = ler(texto);
        // Reading error() from an accepted manifest would be undefined, so the test stops here and
        // prints the text.
        ASSERT_FALSE(m.has_value()) << texto;
        EXPECT_EQ(m.error().texto(), motivo) << texto;
    }
}

TEST(Manifesto, LimitesNoLimite) {
    EXPECT_TRUE(ler(com(base(), "id", std::string(128, 'Z'))).has_value());
    EXPECT_TRUE(ler(com(base(), "id", "A-z_09")).has_value());

    // 5368709120 + 0 lands exactly on the limit, and the same list with 1 in place of 0 is refused
    // in Recusas.
    auto cinco_gib = ler(itens({{{"p", "a"}, {"s", 5368709120}}, {{"p", "b"}, {"s", 0}}}));
    ASSERT_TRUE(cinco_gib.has_value());
    EXPECT_EQ(cinco_gib->tamanho_total(), 5368709120u);

    // An empty list with a valid root is a transfer of the root folder alone.
    auto vazio = ler(com(base(), "itens", json::array()));
    ASSERT_TRUE(vazio.has_value());
    EXPECT_TRUE(vazio->itens.empty());
}

TEST(Manifesto, VinteMilItens) {
    std::vector<json> lista;
    // The names must differ, since duplicates are refused, and one byte each keeps the total at
    // 20000, far below the size limit.
    for (int i = 0; i < 20000; ++i) {
        lista.push_back({{"p", "f" + std::to_string(i)}, {"s", 1}});
    }
    EXPECT_TRUE(ler(itens(lista)).has_value());
    lista.push_back({{"p", "f0"}, {"s", 1}});
    // Over the limit, refused whatever the paths (f0 repeats).
    auto m = ler(itens(lista));
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().texto(), "itens_demais");
}

TEST(Manifesto, ErrosDaListaDeItens) {
    using T = ErroManifesto::Tipo;
    // The error holds the zero-based position of the later duplicate: "A" at 2 clashes with "a" at
    // 0. The path reason stays at Vazio because the error type is not Caminho.
    auto r = validar_itens_manifesto({{"a", 1}, {"b", std::nullopt}, {"A", 2}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (ErroManifesto{T::CaminhoDuplicado, MotivoCaminho::Vazio, 2}));
    r = validar_itens_manifesto({{"a", 1}, {"b?", 1}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (ErroManifesto{T::Caminho, MotivoCaminho::CaractereInvalido, 1}));
    // For a path error the text is the path's own reason, not a general manifest code.
    EXPECT_EQ(motivo_erro_manifesto(r.error()), "caractere_invalido");
    // Letter case is compared by Unicode rules, not only ASCII.
    r = validar_itens_manifesto({{"Ação/É.txt", 1}, {"ação\\é.TXT", 1}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo, T::CaminhoDuplicado);
}

// The flag survives only as the boolean true on a manifest with a single file and a one-part path.
// Otherwise it reads as false and the manifest is still accepted.
TEST(Manifesto, Solto) {
    auto um_arquivo = itens({{{"p", "a.txt"}, {"s", 3}}});
    EXPECT_TRUE(ler(com(um_arquivo, "solto", true))->solto);
    EXPECT_FALSE(ler(com(um_arquivo, "solto", "true"))->solto);
    EXPECT_FALSE(ler(com(um_arquivo, "solto", 1))->solto);
    EXPECT_FALSE(ler(um_arquivo)->solto);
    EXPECT_FALSE(ler(com(itens({{{"p", "a/b.txt"}, {"s", 3}}}), "solto", true))->solto);
    EXPECT_FALSE(ler(com(itens({{{"p", "a"}, {"s", nullptr}}}), "solto", true))->solto);
    EXPECT_FALSE(ler(com(base(), "solto", true))->solto);
}

TEST(Manifesto, PedePastaEscolhida) {
    EXPECT_TRUE(manifesto_pede_pasta_escolhida(bytes(com(base(), "destino", "escolhido").dump())));
    EXPECT_FALSE(manifesto_pede_pasta_escolhida(bytes(com(base(), "destino", "outro").dump())));
    EXPECT_FALSE(manifesto_pede_pasta_escolhida(bytes(base().dump())));
    // The closing brace is missing, so a broken document answers no rather than being searched for
    // the word.
    EXPECT_FALSE(manifesto_pede_pasta_escolhida(bytes(R"({"destino":"escolhido")")));
    EXPECT_FALSE(manifesto_pede_pasta_escolhida(bytes(R"(["escolhido"])")));
}

TEST(QuadrosArquivo, OpcodeEPayload) {
    const std::vector<std::uint8_t> vazio;
    EXPECT_FALSE(ler_quadro(vazio).has_value());
    for (std::uint8_t op : {0, 7, 255}) {
        std::vector<std::uint8_t> q{op, 1, 2};
        EXPECT_FALSE(ler_quadro(q).has_value()) << int(op);
    }
    auto chunk = montar_quadro(Opcode::Chunk, "abc");
    // A frame is one opcode byte followed by the raw payload, with no length field.
    EXPECT_EQ(chunk, (std::vector<std::uint8_t>{3, 'a', 'b', 'c'}));
    auto q = ler_quadro(chunk);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->opcode, Opcode::Chunk);
    EXPECT_EQ(std::string(q->payload.begin(), q->payload.end()), "abc");

    auto commit = montar_quadro(Opcode::Commit);
    EXPECT_EQ(commit, std::vector<std::uint8_t>{OP_COMMIT});
    EXPECT_TRUE(ler_quadro(commit)->payload.empty());
}

TEST(QuadrosArquivo, IndiceDoNovoItem) {
    // The invalid mark shares the 64-bit type with real indices, so 18446744073709551614, one
    // below the maximum, must still come back as itself. 1.0 is refused because the index has to
    // be written as an integer.
    const std::pair<std::string, std::uint64_t> casos[] = {
        {R"({"i":0})", 0},
        {R"({"i":3,"x":1})", 3},
        {R"({"i":18446744073709551614})", 18446744073709551614u},
        {R"({"i":-1})", INDICE_INVALIDO},
        {R"({"i":"1"})", INDICE_INVALIDO},
        {R"({"i":1.0})", INDICE_INVALIDO},
        {R"({})", INDICE_INVALIDO},
        {R"([1])", INDICE_INVALIDO},
        {"", INDICE_INVALIDO},
        {R"({"i":1)", INDICE_INVALIDO},
    };
    for (const auto& [texto, indice] : casos) {
        EXPECT_EQ(ler_indice_novo_item(bytes(texto)), indice) << texto;
    }
}
