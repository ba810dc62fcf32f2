#pragma once
// Receiving one accepted transfer: every folder and file is assembled in a private temporary
// area inside the destination folder, each file checked against its declared size, and on
// the commit the whole tree is published under a free name with one move that never
// replaces anything. On any failure the temporary area is removed: the client sees
// everything or nothing.
#include "transferencia/manifesto.hpp"

#include <telvix/core/fila.hpp>
#include <telvix/core/relogio.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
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

// Most bytes of file data a sender keeps ahead of what the client has written (the window
// announced to the page). It bounds what waits in the transport's buffer of the "file"
// channel and in the receive queue while the disk is behind, well inside the transport's own
// limit, and is large enough for a fast local network to run at full speed.
inline constexpr std::uint64_t JANELA_ARQUIVO = 16u << 20;
// Bytes of file data written between two progress notices of a receive task.
inline constexpr std::uint64_t PASSO_AVISO_GRAVADOS = 1u << 20;

// What the host session sees of one running receive task. The task writes it; the session
// reads it to tell the sender how much is on disk (the sender keeps a bounded amount of data
// ahead of that) and to give up on a disk that stopped answering.
struct AndamentoRecepcao {
    enum Estado : int { EmCurso, Decidida, Abandonada };
    static constexpr Relogio::Duracao::rep LIVRE =
        std::numeric_limits<Relogio::Duracao::rep>::min();

    AndamentoRecepcao(std::string id_transferencia, const Relogio* r)
        : id(std::move(id_transferencia)), relogio(r) {}

    const std::string id;
    const Relogio* const relogio;
    // Bytes of file data written so far.
    std::atomic<std::uint64_t> gravados{0};
    // When the task took the frame it is still handling (a disk call that has not returned),
    // as ticks of `relogio`; LIVRE while it waits for the next frame.
    std::atomic<Relogio::Duracao::rep> ocupado_desde{LIVRE};
    std::atomic<int> estado{EmCurso};
    // Set while a notice of progress waits in the session's queue (at most one at a time).
    std::atomic<bool> aviso_pendente{false};
    // Called by the task each time `gravados` grew by PASSO_AVISO_GRAVADOS; set before it starts.
    std::function<void()> avisar;

    // The session gives up; true only the first time, and never once the task settled its
    // outcome.
    bool abandonar() {
        int e = EmCurso;
        return estado.compare_exchange_strong(e, Abandonada);
    }
    // The task settles its outcome; false when the session had already given up on it.
    bool decidir() {
        int e = EmCurso;
        return estado.compare_exchange_strong(e, Decidida) || e == Decidida;
    }
    bool abandonada() const { return estado.load() == Abandonada; }
    std::optional<Relogio::Instante> ocupada() const {
        const auto d = ocupado_desde.load();
        if (d == LIVRE)
            return std::nullopt;
        return Relogio::Instante(Relogio::Duracao(d));
    }
};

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
// With `andamento`, the task publishes its progress there, stops at the next frame once the
// session gave up on it, and then neither publishes nor tells the page (the session did).
void receber_transferencia(TransferenciaAceita transferencia, Receptor<QuadroArquivo> fila,
                           EmitirEventoPagina emitir, EntregarResultado entregar,
                           std::shared_ptr<AndamentoRecepcao> andamento = nullptr);

// The first of `nome`, "stem (1).ext" ... "stem (9999).ext" for which `existe` is false;
// none when all exist. A file's name is split at its last dot unless that dot is its first
// character; a folder's name is never split.
std::optional<std::string> escolher_nome_livre(std::string_view nome, bool arquivo,
                                               const std::function<bool(std::string_view)>& existe);

}  // namespace telvix::app
