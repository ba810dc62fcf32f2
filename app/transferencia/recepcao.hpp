#pragma once
// Receiving one accepted transfer: every folder and file is assembled in a private temporary
// area inside the destination folder, each file checked against its declared size, and on
// the commit the whole tree is published under a free name with one move that never
// replaces anything. On any failure the temporary area is removed: the client sees
// everything or nothing.
#include "transferencia/manifesto.hpp"

#include <telvix/core/fila.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telvix::app {

// Frames queued between the host session and the receive task.
inline constexpr std::size_t CAPACIDADE_FILA_ARQUIVO_HOST = 256;
// Name of a transfer's temporary area: this prefix and a fresh UUID, inside the destination.
inline constexpr std::string_view PREFIXO_AREA_TEMPORARIA = ".tx-transfer-";
// Numbered variants tried after the name itself.
inline constexpr int LIMITE_NOMES_NUMERADOS = 9999;

struct NovoItem {
    std::uint64_t indice = 0;
    friend bool operator==(const NovoItem&, const NovoItem&) = default;
};
struct Chunk {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};
struct FimItem {
    friend bool operator==(const FimItem&, const FimItem&) = default;
};
struct Commit {
    friend bool operator==(const Commit&, const Commit&) = default;
};
struct Cancelar {
    friend bool operator==(const Cancelar&, const Cancelar&) = default;
};
using QuadroArquivo = std::variant<NovoItem, Chunk, FimItem, Commit, Cancelar>;

struct TransferenciaAceita {
    std::string id;
    std::string raiz;
    bool solto = false;
    std::vector<ItemTransferencia> itens;
    std::filesystem::path area_temporaria;  // directly inside `destino`
    std::filesystem::path destino;
};

struct ResultadoTransferencia {
    std::string id;
    bool ok = false;
    std::string motivo;         // empty on success
    std::uint64_t itens = 0;    // files published; 0 on failure
    std::uint64_t tamanho = 0;  // bytes written, on failure too
    std::optional<std::filesystem::path> caminho;
};

// Full event name ("telvix:...") and its payload, to every window of the client's page.
using EmitirEventoPagina = std::function<void(std::string_view evento, const nlohmann::json&)>;
// Hands the result to the host session; dropped quietly once the session is gone.
using EntregarResultado = std::function<void(ResultadoTransferencia)>;

// Runs one transfer to its end on the calling (blocking) thread: reads frames until the
// commit, a failure, a cancel or the queue's end; emits telvix:arquivo-recebido or
// telvix:arquivo-cancelado; delivers one result.
void receber_transferencia(TransferenciaAceita transferencia, Receptor<QuadroArquivo> fila,
                           EmitirEventoPagina emitir, EntregarResultado entregar);

// The first of `nome`, "stem (1).ext" ... "stem (9999).ext" for which `existe` is false;
// none when all exist. A file's name is split at its last dot unless that dot is its first
// character; a folder's name is never split.
std::optional<std::string> escolher_nome_livre(std::string_view nome, bool arquivo,
                                               const std::function<bool(std::string_view)>& existe);

}  // namespace telvix::app
