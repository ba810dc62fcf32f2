#pragma once
// Bounded first-in first-out queue between activities.
//
//   auto [tx, rx] = criar_fila<T>(64);
//   tx.try_send(v)        never waits; fails as Cheia or Fechada
//   co_await tx.send(v)   waits for room; false once the receiver is gone or closed
//   co_await rx.recv()    next item; nullopt once empty and every sender is gone (or closed)
//   rx.close()            refuses further sends; items already queued can still be read
//   co_await tx.send_ate(v, relogio, prazo) / rx.recv_ate(relogio, prazo)
//                         the same with a time limit, decided under the queue's lock after the
//                         wait, so an item is never both moved and reported as timed out
//   co_await rx.recv_ate_ou_fechar(relogio, prazo)
//                         recv_ate that closes the queue in the same step when the time ran out
//
// Senders are shared handles: copies keep the queue open, the last one released ends it.
// Blocking variants exist for dedicated threads that do not run on the asynchronous runtime.
#include <telvix/core/espera.hpp>
#include <telvix/core/relogio.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <deque>
#include <expected>
#include <optional>
#include <utility>

namespace telvix {

enum class ErroEnvio { Cheia, Fechada };

// The time given to a wait ran out.
struct PrazoEsgotado {};

namespace detalhe {

// After a wake-up: when the operation was cancelled meanwhile (the other branch of an
// `a || b` won), nothing is taken or put, so no item is lost to a discarded result.
inline asio::awaitable<void> falhar_se_cancelado(boost::system::error_code ec) {
    if (!ec) {
        auto estado = co_await asio::this_coro::cancellation_state;
        if (estado.cancelled() != asio::cancellation_type::none)
            ec = asio::error::operation_aborted;
    }
    if (ec)
        throw boost::system::system_error(ec);
}

// Suspends until `lista` is woken, unless `pronto` already holds; takes and puts nothing, so
// losing a race against a timer loses nothing either.
template <class Estado, class Pronto>
asio::awaitable<void> esperar_aviso(Estado& e, ListaEspera& lista, Pronto pronto) {
    std::unique_lock trava(e.m);
    if (pronto())
        co_return;
    auto [ec] = co_await lista.esperar(trava, asio::as_tuple(asio::use_awaitable));
    co_await falhar_se_cancelado(ec);
}

template <class T>
struct EstadoFila {
    explicit EstadoFila(std::size_t c) : capacidade(c == 0 ? 1 : c) {}
    std::mutex m;
    std::deque<T> itens;
    std::size_t capacidade;
    std::size_t remetentes = 0;
    bool fechada = false;  // receiver closed or dropped
    ListaEspera espera_recv;
    ListaEspera espera_send;
    std::condition_variable cv_recv;
    std::condition_variable cv_send;

    bool fim_para_receptor() const { return itens.empty() && (remetentes == 0 || fechada); }
    void acordar_receptor() {
        espera_recv.acordar_todos();
        cv_recv.notify_all();
    }
    void acordar_remetentes() {
        espera_send.acordar_todos();
        cv_send.notify_all();
    }
};

}  // namespace detalhe

template <class T>
class Remetente {
  public:
    Remetente() = default;
    explicit Remetente(std::shared_ptr<detalhe::EstadoFila<T>> e) : e_(std::move(e)) { entrar(); }
    Remetente(const Remetente& o) : e_(o.e_) { entrar(); }
    Remetente(Remetente&& o) noexcept : e_(std::move(o.e_)) {}
    Remetente& operator=(Remetente o) noexcept {
        std::swap(e_, o.e_);
        return *this;
    }
    ~Remetente() { soltar(); }

    explicit operator bool() const { return e_ != nullptr; }

    // Posts without waiting. The value is only consumed on success.
    std::expected<void, ErroEnvio> try_send(T&& v) {
        if (!e_)
            return std::unexpected(ErroEnvio::Fechada);
        std::lock_guard g(e_->m);
        if (e_->fechada)
            return std::unexpected(ErroEnvio::Fechada);
        if (e_->itens.size() >= e_->capacidade)
            return std::unexpected(ErroEnvio::Cheia);
        e_->itens.push_back(std::move(v));
        e_->acordar_receptor();
        return {};
    }
    std::expected<void, ErroEnvio> try_send(const T& v) {
        T copia = v;
        return try_send(std::move(copia));
    }

    // Waits for room. False when the receiving side is gone or closed.
    asio::awaitable<bool> send(T v) {
        if (!e_)
            co_return false;
        for (;;) {
            std::unique_lock trava(e_->m);
            if (e_->fechada)
                co_return false;
            if (e_->itens.size() < e_->capacidade) {
                e_->itens.push_back(std::move(v));
                e_->acordar_receptor();
                co_return true;
            }
            auto [ec] =
                co_await e_->espera_send.esperar(trava, asio::as_tuple(asio::use_awaitable));
            co_await detalhe::falhar_se_cancelado(ec);
        }
    }

    // Waits for room at most `prazo` on `relogio`; Cheia when the time ran out. The item is put
    // after the wait, under the lock: a limit that ends at the same moment never leaves it
    // queued while the caller is told it was not.
    asio::awaitable<std::expected<void, ErroEnvio>> send_ate(T v, Relogio& relogio,
                                                             Relogio::Duracao prazo) {
        const auto limite = relogio.agora() + prazo;
        for (;;) {
            auto r = try_send(std::move(v));  // consumes only on success
            if (r || r.error() == ErroEnvio::Fechada)
                co_return r;
            const auto agora = relogio.agora();
            if (agora >= limite)
                co_return r;
            auto e = e_;
            auto espaco = detalhe::esperar_aviso(
                *e, e->espera_send, [&e] { return e->fechada || e->itens.size() < e->capacidade; });
            auto espera = relogio.dormir(limite - agora);
            using namespace asio::experimental::awaitable_operators;
            co_await (std::move(espaco) || std::move(espera));
        }
    }

    // Waits for room on a plain thread.
    bool send_bloqueante(T v) {
        if (!e_)
            return false;
        std::unique_lock trava(e_->m);
        e_->cv_send.wait(trava, [&] { return e_->fechada || e_->itens.size() < e_->capacidade; });
        if (e_->fechada)
            return false;
        e_->itens.push_back(std::move(v));
        e_->acordar_receptor();
        return true;
    }

    // Waits for room on a plain thread, at most `limite`. The value is only consumed on
    // success; Cheia means the time ran out.
    template <class Rep, class Per>
    std::expected<void, ErroEnvio> send_bloqueante_por(T& v,
                                                       std::chrono::duration<Rep, Per> limite) {
        if (!e_)
            return std::unexpected(ErroEnvio::Fechada);
        std::unique_lock trava(e_->m);
        e_->cv_send.wait_for(trava, limite,
                             [&] { return e_->fechada || e_->itens.size() < e_->capacidade; });
        if (e_->fechada)
            return std::unexpected(ErroEnvio::Fechada);
        if (e_->itens.size() >= e_->capacidade)
            return std::unexpected(ErroEnvio::Cheia);
        e_->itens.push_back(std::move(v));
        e_->acordar_receptor();
        return {};
    }

    bool is_closed() const {
        if (!e_)
            return true;
        std::lock_guard g(e_->m);
        return e_->fechada;
    }

    // Items queued and not yet taken (the queue's depth as the sender sees it).
    std::size_t tamanho() const {
        if (!e_)
            return 0;
        std::lock_guard g(e_->m);
        return e_->itens.size();
    }

    // Releases this handle now (the queue ends when it was the last one).
    void reset() { soltar(); }

    bool mesma_fila(const Remetente& o) const { return e_ == o.e_; }

    // A watch on this queue that is not one of its senders: it tells when the receiver has
    // closed the queue (or is gone), so someone who released every sender can wait for the
    // receiver to have taken everything and finished.
    class Vigia {
      public:
        Vigia() = default;
        bool encerrada() const {
            auto e = e_.lock();
            if (!e)
                return true;
            std::lock_guard g(e->m);
            return e->fechada;
        }

      private:
        friend class Remetente;
        explicit Vigia(std::weak_ptr<detalhe::EstadoFila<T>> e) : e_(std::move(e)) {}
        std::weak_ptr<detalhe::EstadoFila<T>> e_;
    };
    Vigia vigia() const { return Vigia(e_); }

  private:
    void entrar() {
        if (!e_)
            return;
        std::lock_guard g(e_->m);
        ++e_->remetentes;
    }
    void soltar() {
        if (!e_)
            return;
        {
            std::lock_guard g(e_->m);
            if (--e_->remetentes == 0)
                e_->acordar_receptor();
        }
        e_.reset();
    }
    std::shared_ptr<detalhe::EstadoFila<T>> e_;
};

template <class T>
class Receptor {
  public:
    Receptor() = default;
    explicit Receptor(std::shared_ptr<detalhe::EstadoFila<T>> e) : e_(std::move(e)) {}
    Receptor(Receptor&&) noexcept = default;
    Receptor& operator=(Receptor&& o) noexcept {
        if (this != &o) {
            close();
            e_ = std::move(o.e_);
        }
        return *this;
    }
    Receptor(const Receptor&) = delete;
    Receptor& operator=(const Receptor&) = delete;
    ~Receptor() { close(); }

    explicit operator bool() const { return e_ != nullptr; }

    // Next item; nullopt at the end (empty and no sender left, or closed and drained).
    asio::awaitable<std::optional<T>> recv() {
        if (!e_)
            co_return std::nullopt;
        for (;;) {
            std::unique_lock trava(e_->m);
            if (!e_->itens.empty())
                co_return tirar();
            if (e_->fim_para_receptor())
                co_return std::nullopt;
            auto [ec] =
                co_await e_->espera_recv.esperar(trava, asio::as_tuple(asio::use_awaitable));
            co_await detalhe::falhar_se_cancelado(ec);
        }
    }

    // Next item, waiting at most `prazo` on `relogio`: nullopt at the end, PrazoEsgotado when
    // the time ran out. The item is taken after the wait, under the lock, so one that arrives
    // as the limit ends stays queued or is returned, never dropped.
    asio::awaitable<std::expected<std::optional<T>, PrazoEsgotado>> recv_ate(
        Relogio& relogio, Relogio::Duracao prazo) {
        co_return co_await receber_ate(relogio, prazo, false);
    }

    // As recv_ate, but the time running out closes the queue under the same lock that found it
    // empty: a sender either put its item in before (and it is returned, limit or not) or
    // finds the queue closed. For an answer whose sender must know whether anyone took it.
    asio::awaitable<std::expected<std::optional<T>, PrazoEsgotado>> recv_ate_ou_fechar(
        Relogio& relogio, Relogio::Duracao prazo) {
        co_return co_await receber_ate(relogio, prazo, true);
    }

    std::optional<T> try_recv() {
        if (!e_)
            return std::nullopt;
        std::lock_guard g(e_->m);
        if (e_->itens.empty())
            return std::nullopt;
        return tirar();
    }

    // Blocking receive for dedicated threads; with a limit it gives nullopt on time-out too.
    std::optional<T> recv_bloqueante() {
        if (!e_)
            return std::nullopt;
        std::unique_lock trava(e_->m);
        e_->cv_recv.wait(trava, [&] { return !e_->itens.empty() || e_->fim_para_receptor(); });
        if (e_->itens.empty())
            return std::nullopt;
        return tirar();
    }
    template <class Rep, class Per>
    std::optional<T> recv_bloqueante_por(std::chrono::duration<Rep, Per> limite) {
        if (!e_)
            return std::nullopt;
        std::unique_lock trava(e_->m);
        e_->cv_recv.wait_for(trava, limite,
                             [&] { return !e_->itens.empty() || e_->fim_para_receptor(); });
        if (e_->itens.empty())
            return std::nullopt;
        return tirar();
    }

    // True once no sender remains and nothing is queued.
    bool terminou() const {
        if (!e_)
            return true;
        std::lock_guard g(e_->m);
        return e_->fim_para_receptor();
    }

    std::size_t tamanho() const {
        if (!e_)
            return 0;
        std::lock_guard g(e_->m);
        return e_->itens.size();
    }

    void close() {
        if (!e_)
            return;
        std::lock_guard g(e_->m);
        fechar_travada();
    }

  private:
    void fechar_travada() {  // lock held
        if (e_->fechada)
            return;
        e_->fechada = true;
        e_->acordar_remetentes();
        e_->acordar_receptor();
    }

    asio::awaitable<std::expected<std::optional<T>, PrazoEsgotado>> receber_ate(
        Relogio& relogio, Relogio::Duracao prazo, bool fechar_no_prazo) {
        if (!e_)
            co_return std::optional<T>{};
        const auto limite = relogio.agora() + prazo;
        for (;;) {
            // The clock is read before the lock is taken: an item put meanwhile is still seen.
            const auto agora = relogio.agora();
            {
                std::lock_guard g(e_->m);
                if (!e_->itens.empty())
                    co_return std::optional<T>(std::in_place, tirar());
                if (e_->fim_para_receptor())
                    co_return std::optional<T>{};
                if (agora >= limite) {
                    if (fechar_no_prazo)
                        fechar_travada();
                    co_return std::unexpected(PrazoEsgotado{});
                }
            }
            auto e = e_;
            auto chegada = detalhe::esperar_aviso(
                *e, e->espera_recv, [&e] { return !e->itens.empty() || e->fim_para_receptor(); });
            auto espera = relogio.dormir(limite - agora);
            using namespace asio::experimental::awaitable_operators;
            co_await (std::move(chegada) || std::move(espera));
        }
    }

    T tirar() {  // lock held, not empty
        T v = std::move(e_->itens.front());
        e_->itens.pop_front();
        e_->acordar_remetentes();
        return v;
    }
    std::shared_ptr<detalhe::EstadoFila<T>> e_;
};

template <class T>
std::pair<Remetente<T>, Receptor<T>> criar_fila(std::size_t capacidade) {
    auto e = std::make_shared<detalhe::EstadoFila<T>>(capacidade);
    return {Remetente<T>(e), Receptor<T>(e)};
}

}  // namespace telvix
