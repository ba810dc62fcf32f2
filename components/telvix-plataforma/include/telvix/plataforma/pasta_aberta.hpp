#pragma once
// Working inside a folder through its open handle: every name is one plain component looked
// up relative to the folder, never through a symbolic link, so that a link planted under a
// name cannot redirect what is created, written, moved or removed there. Used where files
// arrive from outside (received transfers).
#include <telvix/core/falha_sistema.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

namespace telvix::plataforma {

template <class T>
using ResultadoPasta = std::expected<T, FonteErro>;  // the system's code and text

// A new file open for writing. Closed by its destructor when not closed before.
class ArquivoNovo {
  public:
    ArquivoNovo() = default;
    explicit ArquivoNovo(int fd) : fd_(fd) {}
    ~ArquivoNovo();
    ArquivoNovo(ArquivoNovo&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    ArquivoNovo& operator=(ArquivoNovo&& o) noexcept;
    ArquivoNovo(const ArquivoNovo&) = delete;
    ArquivoNovo& operator=(const ArquivoNovo&) = delete;

    bool aberto() const { return fd_ >= 0; }
    // Writes every byte, continuing short writes and retrying interrupted ones. A write that
    // takes no byte is a failure.
    ResultadoPasta<void> escrever(std::span<const std::uint8_t> bytes);
    // Flushes the file's data to the disk.
    ResultadoPasta<void> sincronizar();
    // Closes it now and reports the system's answer.
    ResultadoPasta<void> fechar();

  private:
    int fd_ = -1;
};

// An open folder. Names given to its operations must be single components (no "/").
class PastaAberta {
  public:
    PastaAberta() = default;
    explicit PastaAberta(int fd) : fd_(fd) {}
    ~PastaAberta();
    PastaAberta(PastaAberta&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    PastaAberta& operator=(PastaAberta&& o) noexcept;
    PastaAberta(const PastaAberta&) = delete;
    PastaAberta& operator=(const PastaAberta&) = delete;

    // Opens an existing folder by its full path (links along the path are followed: the
    // path is the user's own choice).
    static ResultadoPasta<PastaAberta> abrir(const std::filesystem::path& caminho);

    bool aberta() const { return fd_ >= 0; }
    // A second handle on the same folder.
    ResultadoPasta<PastaAberta> duplicar() const;

    // Creates the sub-folder `nome` when missing (an existing folder is fine; a link or a
    // file under that name is refused) and opens it.
    ResultadoPasta<PastaAberta> criar_subpasta(std::string_view nome) const;
    // Creates the sub-folder `nome`, failing when anything exists under that name, and opens
    // it.
    ResultadoPasta<PastaAberta> criar_subpasta_nova(std::string_view nome) const;
    // Creates the file `nome` for writing; fails when anything, a link included, exists
    // under that name.
    ResultadoPasta<ArquivoNovo> criar_arquivo(std::string_view nome) const;
    // True when something (a dangling link included) exists under `nome`; false when
    // nothing does. Other failures to look count as existing.
    bool existe(std::string_view nome) const;
    // Moves the entry `origem` of this folder to `nome` in `destino` without ever replacing:
    // when anything exists under the new name, the move fails (EEXIST, or ENOTEMPTY for a
    // folder). One atomic step where the file system offers it; where it refuses (NFS, many
    // FUSE mounts), a file is linked under the new name and unlinked from the old one, and a
    // folder is moved over an empty folder made for it (a file system without hard links then
    // cannot move a file).
    ResultadoPasta<void> mover_sem_substituir(std::string_view origem, const PastaAberta& destino,
                                              std::string_view nome) const;
    // Gives this folder the permissions a folder newly made by the user gets (all, less the
    // process's file-mode creation mask), e.g. when a private folder is handed over.
    ResultadoPasta<void> dar_modo_de_pasta_nova() const;
    // Removes the entry `nome` with everything in it, without following links (a link is
    // removed itself). Nothing under that name is not a failure.
    ResultadoPasta<void> remover_arvore(std::string_view nome) const;
    // Removes the file `nome`.
    ResultadoPasta<void> remover_arquivo(std::string_view nome) const;

  private:
    int fd_ = -1;
};

}  // namespace telvix::plataforma
