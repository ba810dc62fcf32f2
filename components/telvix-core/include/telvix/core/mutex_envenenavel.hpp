#pragma once
// A mutex with a poisoned mark: when an exception leaves a critical section, the mark is set
// and stays set. Code that meets a poisoned lock takes its documented fallback instead of
// using the guarded value.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace telvix {

template <class T>
class MutexEnvenenavel {
public:
    class Guarda {
    public:
        Guarda(MutexEnvenenavel& m) : m_(&m), trava_(m.m_), excecoes_(std::uncaught_exceptions()) {}
        Guarda(Guarda&&) = default;
        ~Guarda() {
            if (m_ && trava_.owns_lock() && std::uncaught_exceptions() > excecoes_)
                m_->envenenado_.store(true, std::memory_order_relaxed);
        }
        bool envenenado() const { return m_->envenenado_.load(std::memory_order_relaxed); }
        T& operator*() { return m_->valor_; }
        T* operator->() { return &m_->valor_; }

    private:
        MutexEnvenenavel* m_;
        std::unique_lock<std::mutex> trava_;
        int excecoes_;
    };

    MutexEnvenenavel() = default;
    explicit MutexEnvenenavel(T v) : valor_(std::move(v)) {}

    Guarda travar() { return Guarda(*this); }
    bool envenenado() const { return envenenado_.load(std::memory_order_relaxed); }
    void envenenar_para_testes() { envenenado_.store(true); }

    // Locks and runs f(T&) unless poisoned; gives f's result, or nullopt on a poisoned lock.
    template <class F>
    auto com(F&& f) -> std::optional<std::invoke_result_t<F, T&>>
        requires(!std::is_void_v<std::invoke_result_t<F, T&>>)
    {
        auto g = travar();
        if (g.envenenado()) return std::nullopt;
        return std::forward<F>(f)(*g);
    }
    // Same for f returning void; false on a poisoned lock.
    template <class F>
    bool executar(F&& f) {
        auto g = travar();
        if (g.envenenado()) return false;
        std::forward<F>(f)(*g);
        return true;
    }

private:
    std::mutex m_;
    std::atomic<bool> envenenado_{false};
    T valor_{};
};

}  // namespace telvix
