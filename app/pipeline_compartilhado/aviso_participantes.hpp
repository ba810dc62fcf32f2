#pragma once
// A change notifier with a generation counter: joins and leaves increment it, and host
// sessions wait for it to move past the value they last saw.
#include <telvix/core/espera.hpp>

#include <boost/asio/as_tuple.hpp>
#include <cstdint>
#include <mutex>
#include <optional>

namespace telvix::pipeline {

class AvisoParticipantes {
  public:
    std::uint64_t geracao() const {
        std::lock_guard g(m_);
        return geracao_;
    }

    void incrementar() {
        std::lock_guard g(m_);
        ++geracao_;
        espera_.acordar_todos();
    }

    // The pipeline is gone: every waiter sees the end.
    void fechar() {
        std::lock_guard g(m_);
        fechado_ = true;
        espera_.acordar_todos();
    }

    // The first generation that differs from `vista`; nothing once the notifier is closed.
    asio::awaitable<std::optional<std::uint64_t>> esperar_mudanca(std::uint64_t vista) {
        for (;;) {
            std::unique_lock t(m_);
            if (fechado_)
                co_return std::nullopt;
            if (geracao_ != vista)
                co_return geracao_;
            auto [ec] = co_await espera_.esperar(t, asio::as_tuple(asio::use_awaitable));
            if (ec)
                throw boost::system::system_error(ec);
        }
    }

  private:
    mutable std::mutex m_;
    std::uint64_t geracao_ = 0;
    bool fechado_ = false;
    ListaEspera espera_;
};

}  // namespace telvix::pipeline
