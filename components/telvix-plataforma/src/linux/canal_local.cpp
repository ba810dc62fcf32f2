/*
 * Carries bytes between processes of one machine over Unix stream sockets whose file path is
 * derived from a name. Server and client compute that path with the same helper, so they meet only
 * when both resolve to the same folder. The server binds, restricts and listens in one step and
 * then hands out one channel per accepted connection; a client gets the same channel type by
 * connecting. Peer credentials and the executable comparison let a caller find out which process
 * is at the other end. Failures in channel operations come back as results instead of exceptions.
 */
#include <telvix/plataforma/ambiente.hpp>
#include <telvix/plataforma/canal_local.hpp>
#include <telvix/plataforma/objetos_nomeados.hpp>

#include "erro_sistema.hpp"
#include "pasta_objetos.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace telvix::plataforma {

namespace asio = boost::asio;
using asio::local::stream_protocol;

namespace {

Erro erro_asio(std::string_view onde, const boost::system::error_code& ec) {
    // End of stream becomes the fixed text alone, without place or number, so it stays
    // distinguishable from a real failure.
    if (ec == asio::error::eof)
        return Erro(std::string(ERRO_FIM_DO_FLUXO));
    return Erro(std::string(onde) + ": " + ec.message() + " (" + std::to_string(ec.value()) + ")");
}

// The server creates the session's folder when missing; a client only looks for it.
Resultado<std::filesystem::path> caminho_do_nome(std::string_view nome, bool criar_pasta) {
    auto arquivo = nome_arquivo_objeto(nome, ".sock");
    if (!arquivo)
        return falha("nome de pipe inválido");
    std::filesystem::path pasta;
    if (criar_pasta) {
        auto p = pasta_objetos_nomeados();
        if (!p)
            return std::unexpected(p.error());
        pasta = *p;
    } else {
        auto xdg = ler_variavel_ambiente("XDG_RUNTIME_DIR");
        // Started by pkexec with a bare environment: the session folder of the user who
        // asked for the elevation.
        auto pkexec_uid = ler_variavel_ambiente("PKEXEC_UID");
        // XDG_RUNTIME_DIR counts only as an absolute path, and PKEXEC_UID only when the former is
        // not set at all. PKEXEC_UID=1000 gives /run/user/1000/telvix; requiring digits keeps
        // separators and dots out of the path, and ten of them are enough for any 32-bit uid.
        // Otherwise effective uid 1000 gives /tmp/telvix-1000.
        if (xdg.tem_valor() && !xdg.valor.empty() && xdg.valor.front() == '/')
            pasta = std::filesystem::path(xdg.valor) / "telvix";
        else if (!xdg.tem_valor() && pkexec_uid.tem_valor() && !pkexec_uid.valor.empty() &&
                 pkexec_uid.valor.size() <= 10 &&
                 pkexec_uid.valor.find_first_not_of("0123456789") == std::string::npos)
            pasta = std::filesystem::path("/run/user") / pkexec_uid.valor / "telvix";
        else
            pasta = "/tmp/telvix-" + std::to_string(::geteuid());
    }
    auto caminho = pasta / *arquivo;
    // The >= keeps one byte for the terminating NUL: with Linux's 108-byte sun_path, 107 bytes
    // pass and 108 are refused. The unchecked copy in ServidorLocal::criar relies on this.
    if (caminho.native().size() >= sizeof(sockaddr_un::sun_path))
        return falha("caminho do pipe longo demais");
    return caminho;
}

}  // namespace

struct CanalLocal::Impl {
    explicit Impl(stream_protocol::socket s) : socket(std::move(s)) {}
    stream_protocol::socket socket;
};

CanalLocal::CanalLocal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CanalLocal::CanalLocal(CanalLocal&&) noexcept = default;
CanalLocal& CanalLocal::operator=(CanalLocal&&) noexcept = default;
// Also runs on a moved-from channel, where impl_ is null and fechar returns at once.
CanalLocal::~CanalLocal() {
    fechar();
}

asio::awaitable<Resultado<void>> CanalLocal::ler_exato(std::span<std::uint8_t> destino) {
    if (!impl_)
        co_return falha("pipe fechado");
    // async_read completes when the buffer is full or on an error, so n needs no check. If the
    // stream ends halfway, the caller gets the end-of-stream error and no count of the bytes
    // already stored.
    auto [ec, n] =
        co_await asio::async_read(impl_->socket, asio::buffer(destino.data(), destino.size()),
                                  asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return std::unexpected(erro_asio("leitura do pipe", ec));
    co_return Resultado<void>{};
}

asio::awaitable<Resultado<std::size_t>> CanalLocal::ler_algum(std::span<std::uint8_t> destino) {
    if (!impl_)
        co_return falha("pipe fechado");
    // Returns as soon as some bytes arrive, so n may be smaller than destino. The end of the
    // stream comes as an error, not as a count of zero.
    auto [ec, n] = co_await impl_->socket.async_read_some(
        asio::buffer(destino.data(), destino.size()), asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return std::unexpected(erro_asio("leitura do pipe", ec));
    co_return n;
}

asio::awaitable<Resultado<void>> CanalLocal::escrever(std::span<const std::uint8_t> dados) {
    if (!impl_)
        co_return falha("pipe fechado");
    auto [ec, n] =
        co_await asio::async_write(impl_->socket, asio::buffer(dados.data(), dados.size()),
                                   asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return std::unexpected(erro_asio("escrita no pipe", ec));
    if (n != dados.size())
        co_return falha("escrita no pipe: write zero");
    co_return Resultado<void>{};
}

Resultado<CredenciaisPar> CanalLocal::credenciais_par() const {
    if (!impl_ || !impl_->socket.is_open())
        return falha("pipe fechado");
    ucred c{};
    socklen_t tam = sizeof(c);
    // The kernel recorded these credentials when the connection was set up, so they describe the
    // process that connected or listened then, not whoever holds the descriptor now.
    if (::getsockopt(impl_->socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &c, &tam) != 0)
        return std::unexpected(linux_::erro_errno("SO_PEERCRED", errno));
    // The kernel reports pid 0 for a peer that is not visible from this PID namespace.
    if (c.pid <= 0)
        return falha("processo do outro lado desconhecido");
    return CredenciaisPar{static_cast<std::uint32_t>(c.pid), static_cast<std::uint32_t>(c.uid)};
}

void CanalLocal::fechar() {
    if (!impl_)
        return;
    boost::system::error_code ec;
    // Shutting down first ends the stream for the peer even if another descriptor still refers to
    // the socket. Errors are dropped because the peer may already be gone; a repeated call does no
    // harm. impl_ stays set, so later reads fail with the socket's own error.
    impl_->socket.shutdown(stream_protocol::socket::shutdown_both, ec);
    impl_->socket.close(ec);
}

struct ServidorLocal::Impl {
    Impl(asio::any_io_executor ex, std::filesystem::path c) : acceptor(ex), caminho(std::move(c)) {}
    ~Impl() {
        boost::system::error_code ec;
        acceptor.close(ec);
        // Only a path this object bound is removed. After a failed bind the file belongs to
        // another server and must stay.
        if (criado)
            ::unlink(caminho.c_str());
    }
    stream_protocol::acceptor acceptor;
    std::filesystem::path caminho;
    bool criado = false;
};

ServidorLocal::ServidorLocal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServidorLocal::ServidorLocal(ServidorLocal&&) noexcept = default;
ServidorLocal& ServidorLocal::operator=(ServidorLocal&&) noexcept = default;
ServidorLocal::~ServidorLocal() = default;

Resultado<ServidorLocal> ServidorLocal::criar(asio::any_io_executor executor,
                                              std::string_view nome) {
    auto caminho = caminho_do_nome(nome, true);
    if (!caminho)
        return std::unexpected(caminho.error());
    // The raw descriptor has no owner until acceptor.assign succeeds, so each failure before that
    // closes it by hand. From then on the acceptor closes it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(linux_::erro_errno("socket", errno));
    auto impl = std::make_unique<Impl>(executor, *caminho);
    // Zero-filling leaves the copied path NUL-terminated.
    sockaddr_un end{};
    end.sun_family = AF_UNIX;
    const auto& p = caminho->native();
    std::copy(p.begin(), p.end(), end.sun_path);
    // bind() refuses a name that exists already (EADDRINUSE): never take over another's pipe.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&end), sizeof(end)) != 0) {
        // Saved first because close() may overwrite errno.
        int e = errno;
        ::close(fd);
        return std::unexpected(linux_::erro_errno(p, e));
    }
    // From here on, an early return makes ~Impl remove the socket file.
    impl->criado = true;
    // The mode is set before listen(): until then connections are refused, so no client gets in
    // under the umask's permissions.
    if (::chmod(p.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(linux_::erro_errno(p, e));
    }
    boost::system::error_code ec;
    impl->acceptor.assign(stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::unexpected(erro_asio(p, ec));
    }
    return ServidorLocal(std::move(impl));
}

asio::awaitable<Resultado<CanalLocal>> ServidorLocal::aceitar() {
    // Needs a server that has not been moved from, since impl_ is used without a check here and in
    // caminho().
    auto [ec, s] = co_await impl_->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return std::unexpected(erro_asio("aceitar no pipe", ec));
    co_return CanalLocal(std::make_unique<CanalLocal::Impl>(std::move(s)));
}

const std::filesystem::path& ServidorLocal::caminho() const {
    return impl_->caminho;
}

// The coroutine starts only when awaited, so the text behind nome must live until then. The new
// socket runs on the awaiting coroutine's executor.
asio::awaitable<Resultado<CanalLocal>> conectar_local(std::string_view nome) {
    auto caminho = caminho_do_nome(nome, false);
    if (!caminho)
        co_return std::unexpected(caminho.error());
    auto ex = co_await asio::this_coro::executor;
    stream_protocol::socket s(ex);
    auto [ec] = co_await s.async_connect(stream_protocol::endpoint(caminho->native()),
                                         asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return std::unexpected(erro_asio("conectar ao pipe", ec));
    co_return CanalLocal(std::make_unique<CanalLocal::Impl>(std::move(s)));
}

// Resolves both /proc links and compares the paths. A failure never yields Igual: a refused
// permission gives Ilegivel, while a process that has ended, or a failure on our own link, gives
// Diferente.
ComparacaoExecutavel comparar_executavel(std::uint32_t pid) {
    std::error_code ec;
    auto proprio = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        return ComparacaoExecutavel::Diferente;
    auto outro = std::filesystem::canonical("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) {
        if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
            return ComparacaoExecutavel::Ilegivel;
        return ComparacaoExecutavel::Diferente;
    }
    return proprio == outro ? ComparacaoExecutavel::Igual : ComparacaoExecutavel::Diferente;
}

// Ilegivel counts as false here; callers that must tell it apart use comparar_executavel.
bool processo_e_este_executavel(std::uint32_t pid) {
    return comparar_executavel(pid) == ComparacaoExecutavel::Igual;
}

}  // namespace telvix::plataforma
