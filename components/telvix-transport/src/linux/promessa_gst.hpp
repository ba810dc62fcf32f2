#pragma once
// Awaiting a webrtcbin action that answers through a GstPromise. The promise is answered on
// the stack's own thread; the waiting coroutine resumes on its own executor.
#include "gst_ptr.hpp"

#include <telvix/transport/erro_transporte.hpp>

#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <expected>
#include <functional>
#include <optional>

namespace telvix::transport::gst {

namespace asio = boost::asio;

// The reply (a copy, possibly null) or the reason the promise gave none.
using RespostaPromessa = std::expected<Estrutura, ErroWebrtc>;

// Reads what a replied promise says: an "error" field becomes the error.
RespostaPromessa ler_resposta(GstPromise* promessa);

// Calls `emitir` with a fresh promise and waits for its answer.
inline asio::awaitable<RespostaPromessa> aguardar_promessa(
    std::function<void(GstPromise*)> emitir) {
    auto iniciar = [emitir = std::move(emitir)](auto handler) mutable {
        using H = decltype(handler);
        struct Estado {
            std::optional<H> h;
            std::atomic<bool> feito{false};
            void completar(RespostaPromessa r) {
                if (feito.exchange(true))
                    return;
                auto ex = asio::get_associated_executor(*h);
                asio::post(ex, [h = std::move(*h), r = std::move(r)]() mutable {
                    std::move(h)(std::move(r));
                });
            }
        };
        auto* estado = new Estado{};
        estado->h.emplace(std::move(handler));
        GstPromise* p = gst_promise_new_with_change_func(
            +[](GstPromise* promessa, gpointer dados) {
                static_cast<Estado*>(dados)->completar(ler_resposta(promessa));
            },
            estado,
            +[](gpointer dados) {
                auto* e = static_cast<Estado*>(dados);
                e->completar(std::unexpected(ErroWebrtc{"promessa descartada sem resposta"}));
                delete e;
            });
        emitir(p);
        gst_promise_unref(p);
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(RespostaPromessa)>(
        std::move(iniciar), asio::use_awaitable);
}

}  // namespace telvix::transport::gst
