#pragma once
// The manifest of an incoming transfer (version 2): its id, its root folder, whether a single
// file is published loose, and every item with its size. Every check runs before anything is
// written to disk; a refusal gives the reason code that the early answer carries.
#include "transferencia/caminhos.hpp"

#include <telvix/core/erro.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvix::app {

inline constexpr std::size_t LIMITE_ITENS_TRANSFERENCIA = 20000;
inline constexpr std::uint64_t LIMITE_BYTES_TRANSFERENCIA = 5368709120;  // 5 GiB
inline constexpr std::size_t LIMITE_BYTES_ID_TRANSFERENCIA = 128;

// One item as the manifest declares it: a path as sent, and a size for a file (none for a
// folder).
struct ItemDeclarado {
    std::string caminho;
    std::optional<std::uint64_t> tamanho;
};

// One item after validation: its path relative to the root, and its size when it is a file.
struct ItemTransferencia {
    CaminhoRelativo caminho;
    std::optional<std::uint64_t> tamanho;
    bool arquivo() const { return tamanho.has_value(); }
    friend bool operator==(const ItemTransferencia&, const ItemTransferencia&) = default;
};

struct ManifestoTransferencia {
    std::string id;
    std::string raiz;    // one plain name
    bool solto = false;  // publish the single file directly in the destination
    std::vector<ItemTransferencia> itens;

    // Sum of the declared file sizes.
    std::uint64_t tamanho_total() const;
};

// Why the item list is refused.
struct ErroManifesto {
    enum class Tipo : std::uint8_t { ItensDemais, TamanhoTotalExcedido, Caminho, CaminhoDuplicado };
    Tipo tipo = Tipo::ItensDemais;
    MotivoCaminho motivo = MotivoCaminho::Vazio;  // for Caminho
    std::size_t indice = 0;                       // for Caminho and CaminhoDuplicado
    friend bool operator==(const ErroManifesto&, const ErroManifesto&) = default;
};

// Reads and validates the payload of OP_MANIFESTO. The error's text is the reason code
// ("json_invalido", "versao_incompativel", "id_invalido", a path reason, "raiz_composta",
// "itens_ausentes", "item_invalido", "tamanho_ausente", "tamanho_invalido", "itens_demais",
// "tamanho_total_excedido", "caminho_duplicado").
Resultado<ManifestoTransferencia> ler_manifesto_transferencia(
    std::span<const std::uint8_t> payload);

// Checks the count, each path, duplicates (ignoring letter case) and the total size.
std::expected<std::vector<ItemTransferencia>, ErroManifesto> validar_itens_manifesto(
    const std::vector<ItemDeclarado>& itens);

// The reason code of a refused item list; logs the refusal at WARN.
std::string motivo_erro_manifesto(const ErroManifesto& erro);

// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool id_transferencia_valido(std::string_view id);

// True when the payload is a JSON object whose "destino" is "escolhido".
bool manifesto_pede_pasta_escolhida(std::span<const std::uint8_t> payload);

}  // namespace telvix::app
