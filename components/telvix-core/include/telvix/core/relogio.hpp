#pragma once
// Injectable clock and timers, so the 12 s, 20 s, 25 s, 300 s and 86400 s rules can be
// tested without sleeping.
#include <telvix/core/espera.hpp>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>

namespace telvix {

class Relogio {
public:
    using Instante = std::chrono::steady_clock::time_point;
    using Duracao = std::chrono::steady_clock::duration;
    virtual ~Relogio() = default;
    virtual Instante agora() const = 0;
    virtual std::chrono::system_clock::time_point agora_sistema() const = 0;
    // Suspends for `d`; cancellable (composes with awaitable_operators).
    virtual asio::awaitable<void> dormir(Duracao d) = 0;
};

// The system-clock time, in microseconds since the epoch, of the monotonic instant `i`, from one
// reading of both clocks (`agora`, `sistema`) taken together.
inline std::int64_t microssegundos_sistema(Relogio::Instante i, Relogio::Instante agora,
                                           std::chrono::system_clock::time_point sistema) {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               (sistema - (agora - i)).time_since_epoch())
        .count();
}

class RelogioReal final : public Relogio {
public:
    Instante agora() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point agora_sistema() const override {
        return std::chrono::system_clock::now();
    }
    asio::awaitable<void> dormir(Duracao d) override {
        asio::steady_timer t(co_await asio::this_coro::executor, d);
        co_await t.async_wait(asio::use_awaitable);
    }
    static RelogioReal& instancia() {
        static RelogioReal r;
        return r;
    }
};

// Manual clock for tests: time moves only through avancar().
class RelogioFalso final : public Relogio {
public:
    explicit RelogioFalso(std::chrono::system_clock::time_point sistema =
                              std::chrono::system_clock::time_point{})
        : sistema_base_(sistema) {}
    Instante agora() const override {
        std::lock_guard g(m_);
        return agora_;
    }
    std::chrono::system_clock::time_point agora_sistema() const override {
        std::lock_guard g(m_);
        return sistema_base_ + (agora_ - Instante{});
    }
    asio::awaitable<void> dormir(Duracao d) override {
        std::unique_lock trava(m_);
        auto limite = agora_ + d;
        if (limite <= agora_) co_return;
        auto& lista = esperas_[limite];
        auto [ec] = co_await lista.esperar(trava, asio::as_tuple(asio::use_awaitable));
        if (ec) throw boost::system::system_error(ec);
    }
    void avancar(Duracao d) {
        std::lock_guard g(m_);
        agora_ += d;
        while (!esperas_.empty() && esperas_.begin()->first <= agora_) {
            esperas_.begin()->second.acordar_todos();
            esperas_.erase(esperas_.begin());
        }
    }
    std::size_t esperando() const {
        std::lock_guard g(m_);
        std::size_t n = 0;
        for (auto& [_, l] : esperas_) n += l.vazia() ? 0 : 1;
        return n;
    }

private:
    mutable std::mutex m_;
    Instante agora_{};
    std::chrono::system_clock::time_point sistema_base_;
    std::map<Instante, ListaEspera> esperas_;
};

}  // namespace telvix
