#pragma once
// Local pipe: a byte stream between two processes of this machine's session. On Linux a Unix
// socket in the session's named-objects folder (mode 0700), the socket itself mode 0600; the
// creator is refused when the name exists already. Each end can learn the other's process id
// and user id as the system reports them at connect time.
#include <telvix/core/erro.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace telvix::plataforma {

struct CredenciaisPar {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
};

// One connected end. Reads and writes run on the executor it was made on; one read and one
// write at a time.
class CanalLocal {
  public:
    struct Impl;
    explicit CanalLocal(std::unique_ptr<Impl> impl);
    CanalLocal(CanalLocal&&) noexcept;
    CanalLocal& operator=(CanalLocal&&) noexcept;
    ~CanalLocal();

    // Exactly `destino.size()` bytes; the error "fim do fluxo" when the stream ends first.
    boost::asio::awaitable<Resultado<void>> ler_exato(std::span<std::uint8_t> destino);
    // What is there, at least one byte and at most `destino.size()`; "fim do fluxo" at the end.
    boost::asio::awaitable<Resultado<std::size_t>> ler_algum(std::span<std::uint8_t> destino);
    // Every byte, or the error.
    boost::asio::awaitable<Resultado<void>> escrever(std::span<const std::uint8_t> dados);
    // The other end's process as the system saw it when the connection was made.
    Resultado<CredenciaisPar> credenciais_par() const;
    // Cancels what is pending and closes; later calls fail.
    void fechar();

  private:
    std::unique_ptr<Impl> impl_;
};

inline constexpr std::string_view ERRO_FIM_DO_FLUXO = "fim do fluxo";

// The listening end of one named pipe. The name is a Windows-style object name, mapped into
// the session's folder; the file disappears when the server is dropped.
class ServidorLocal {
  public:
    struct Impl;
    static Resultado<ServidorLocal> criar(boost::asio::any_io_executor executor,
                                          std::string_view nome);
    ServidorLocal(ServidorLocal&&) noexcept;
    ServidorLocal& operator=(ServidorLocal&&) noexcept;
    ~ServidorLocal();

    boost::asio::awaitable<Resultado<CanalLocal>> aceitar();
    const std::filesystem::path& caminho() const;

  private:
    explicit ServidorLocal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Connects to the pipe of that name on the current coroutine's executor.
boost::asio::awaitable<Resultado<CanalLocal>> conectar_local(std::string_view nome);

// Whether process `pid` runs the same executable file as this process. False on any failure.
bool processo_e_este_executavel(std::uint32_t pid);

// The same question with the reason of a failure kept apart: Ilegivel when the system does not
// let this process look at the other's executable (a process of another user, root's included,
// seen from an ordinary user), which says nothing either way.
enum class ComparacaoExecutavel { Igual, Diferente, Ilegivel };
ComparacaoExecutavel comparar_executavel(std::uint32_t pid);

}  // namespace telvix::plataforma
