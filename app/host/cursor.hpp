#pragma once
// The cursor task of a host session: every 66 ms, while connected, the client's pointer
// position normalised to 0..65535 over the captured monitor goes to the agent when it
// changed; once when the pointer leaves the monitor or the connection drops, the agent is
// told to hide it.
#include "metricas/ligacoes_sessao.hpp"

#include <telvix/captura/monitor.hpp>
#include <telvix/core/relogio.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace telvix::app {

inline constexpr std::chrono::milliseconds kPeriodoCursor{66};

struct PontoTela {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The pointer in desktop coordinates; none when it cannot be read.
using LerCursor = std::function<std::optional<PontoTela>()>;

// The captured monitor's rectangle, shared with the session (which moves it on a switch).
struct RetanguloCompartilhado {
    mutable std::mutex m;
    captura::Retangulo r;
    captura::Retangulo ler() const {
        std::lock_guard g(m);
        return r;
    }
    void gravar(const captura::Retangulo& novo) {
        std::lock_guard g(m);
        r = novo;
    }
};

struct PosicaoNormalizada {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const PosicaoNormalizada&, const PosicaoNormalizada&) = default;
};

// The position over the monitor, or none when the pointer is not over it (a monitor of one
// pixel or less in either direction is never under the pointer).
std::optional<PosicaoNormalizada> normalizar_cursor(PontoTela p, const captura::Retangulo& r);

struct LigacoesCursor {
    std::shared_ptr<const RetanguloCompartilhado> retangulo;
    std::shared_ptr<const std::atomic<bool>> conectado;
    LerCursor ler_cursor;
    EnviarControle enviar_controle;
};

// One tick's decisions, kept apart from the timer so they can be driven step by step.
class EstadoCursor {
  public:
    // The message to send on this tick, if any.
    std::optional<std::string> passo(bool conectado, std::optional<PontoTela> ponteiro,
                                     const captura::Retangulo& r);

  private:
    std::optional<std::string> ocultar();
    bool visivel_ = false;
    std::optional<PosicaoNormalizada> ultima_;
};

// The task body; runs until it is cancelled.
boost::asio::awaitable<void> laco_cursor(LigacoesCursor ligacoes, Relogio& relogio);

}  // namespace telvix::app
