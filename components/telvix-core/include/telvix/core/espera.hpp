#pragma once
// A list of suspended asynchronous waiters that can be woken one at a time or all
// together. Each waiter completes on its own associated executor and supports
// per-operation cancellation (so it composes with awaitable_operators' ||).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace telvix {

namespace asio = boost::asio;

class ListaEspera {
  public:
    // Completes the stored operation on its own executor (type-erased at initiation).
    using Handler = std::function<void(boost::system::error_code)>;

    // Suspends until acordar_um/acordar_todos or cancellation. `m` must be held by the caller
    // through `trava` when calling; the wait is registered before the lock is released, so a
    // wake-up cannot be lost between the check and the wait. `trava` no longer holds anything
    // afterwards: lock again with a new lock object.
    template <class Token = asio::use_awaitable_t<>>
    auto esperar(std::unique_lock<std::mutex>& trava, Token&& token = {}) {
        return asio::async_initiate<Token, void(boost::system::error_code)>(
            [this, &trava](auto handler) {
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto no = std::make_shared<No>();
                using H = std::decay_t<decltype(handler)>;
                auto h = std::make_shared<H>(std::move(handler));
                no->handler = [h](boost::system::error_code ec) {
                    auto ex = asio::get_associated_executor(*h);
                    asio::post(ex, [h, ec]() mutable { std::move (*h)(ec); });
                };
                auto it = nos_.insert(nos_.end(), no);
                if (slot.is_connected()) {
                    std::weak_ptr<No> fraco = no;
                    std::mutex* m = trava.mutex();
                    slot.assign([this, fraco, m, it](asio::cancellation_type) {
                        auto n = fraco.lock();
                        if (!n)
                            return;
                        Handler h;
                        {
                            std::lock_guard g(*m);
                            if (!n->handler)
                                return;
                            h = std::move(n->handler);
                            nos_.erase(it);
                        }
                        completar(std::move(h), asio::error::operation_aborted);
                    });
                }
                // The lock object lives in the waiting coroutine's frame, which another
                // runtime thread may resume (and lock anew) the moment the mutex is free: it
                // is let go of before the mutex is released, and not touched after.
                std::mutex* mutex = trava.release();
                mutex->unlock();
            },
            token);
    }

    // Caller holds the lock; the completions run after it is released (they are posted).
    void acordar_um() {
        while (!nos_.empty()) {
            auto n = nos_.front();
            nos_.pop_front();
            if (n->handler) {
                auto h = std::move(n->handler);
                completar(std::move(h), {});
                return;
            }
        }
    }
    void acordar_todos() {
        while (!nos_.empty())
            acordar_um();
    }
    bool vazia() const { return nos_.empty(); }

  private:
    struct No {
        Handler handler;
    };
    static void completar(Handler h, boost::system::error_code ec) { h(ec); }
    std::list<std::shared_ptr<No>> nos_;
};

}  // namespace telvix
