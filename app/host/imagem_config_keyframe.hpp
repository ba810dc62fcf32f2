#pragma once
// Key frames asked for by an agent's messages are limited to one a second, so that one agent
// cannot keep the encoder producing key frames (and starve the other agents' bandwidth). A
// request inside that second is not lost: it is raised once the second has passed.
#include <telvix/core/relogio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace telvix::app {

class LimitadorKeyframe {
  public:
    static constexpr std::chrono::seconds kIntervalo{1};

    explicit LimitadorKeyframe(std::shared_ptr<std::atomic<bool>> pedido_keyframe)
        : pedido_keyframe_(std::move(pedido_keyframe)) {}

    // Raises the pipeline's request now, or as soon as the interval allows.
    void pedir(Relogio::Instante agora);
    // Raises a postponed request once its interval has passed (1 s tick).
    void no_tick(Relogio::Instante agora);
    bool adiado() const { return adiado_; }

  private:
    bool livre(Relogio::Instante agora) const {
        return !ultimo_ || agora < *ultimo_ || agora - *ultimo_ >= kIntervalo;
    }
    void levantar(Relogio::Instante agora);

    std::shared_ptr<std::atomic<bool>> pedido_keyframe_;
    std::optional<Relogio::Instante> ultimo_;
    bool adiado_ = false;
};

}  // namespace telvix::app
