#pragma once
// The run's log file, created without following a link planted at its predictable name.
#include <telvix/core/erro.hpp>

#include <filesystem>
#include <string_view>

namespace telvix::plataforma {

class ArquivoLog {
  public:
    ArquivoLog() = default;
    ArquivoLog(ArquivoLog&& o) noexcept;
    ArquivoLog& operator=(ArquivoLog&& o) noexcept;
    ArquivoLog(const ArquivoLog&) = delete;
    ArquivoLog& operator=(const ArquivoLog&) = delete;
    ~ArquivoLog();

    bool aberto() const { return fd_ >= 0; }

    // Appends `texto` with one write (repeated only if the system wrote part of it).
    bool escrever(std::string_view texto);

    // A second handle to the same open file.
    Resultado<ArquivoLog> duplicar() const;

    void fechar();

  private:
    friend Resultado<ArquivoLog> criar_arquivo_log(const std::filesystem::path&);
    explicit ArquivoLog(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Opens the file for writing (appending), created when missing (mode 0600) and emptied when
// present. Refused, with the system's error text, when the final name is a symbolic link,
// when it is not a regular file, when it belongs to another user, or when it has other hard
// links. Other processes may still read, write or delete it while it is open.
Resultado<ArquivoLog> criar_arquivo_log(const std::filesystem::path& caminho);

}  // namespace telvix::plataforma
